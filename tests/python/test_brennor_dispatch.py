"""Brennor's polls and its production-line registry, as a host uses them."""
import Brennor

UNUSED_LINE = 1234567


# ---- polls -------------------------------------------------------------------------------

def test_polls_for_a_line_without_a_line_give_fixed_answers(capfd):
    assert Brennor.GetLineDldStat(UNUSED_LINE, 1) is None
    assert Brennor.GetLineDldErrV(UNUSED_LINE, 1) is None
    assert Brennor.GetDLDProcSize(UNUSED_LINE) == 0
    assert Brennor.GetDLDTotalSize(UNUSED_LINE) == 0
    assert Brennor.GetBatchDLDTotalSize(UNUSED_LINE) == 0
    assert Brennor.GetLineDetStat(UNUSED_LINE) == -1
    assert Brennor.GetLineATResetRsp(UNUSED_LINE) is None
    assert capfd.readouterr().out == "GetLineATResetRsp fail\n"


def test_get_product_line_is_the_one_registry():
    registry = Brennor.GetProductLine()
    assert registry is Brennor.GetProductLine() is Brennor.tProductLine
    assert registry.GetLineDetStat(UNUSED_LINE) == -1
    assert registry.GetPLStat() in (0, 1)
