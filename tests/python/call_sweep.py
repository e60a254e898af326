"""Calls everything the five modules publish with argument shapes a host may get wrong.

Imported by the test for the list of calls; run as a program it is the child interpreter that
makes the calls: `call_sweep.py START REFUSED_JSON PROGRESS_FD CFGFILE`. Before each call it
writes "call <index>" to PROGRESS_FD, before each try at making an instance for it "make
<module> <class> <maker>", and "done" after the last call, one line each, so the parent knows
what a child that died was doing.
"""
import os
import sys
import types

MODULES = ("Image", "Download", "Vossel", "Settwyn", "Brennor")

# Lock words: taking one that is held, or twice, blocks by design; releasing one the caller
# does not hold is refused by design.
BLOCKING_WORDS = ("Lock", "acquire", "release")

TEXT = "sweep-no-such-file"


def record_copy(ctx):
    return types.SimpleNamespace(**vars(ctx["record"]))


SHAPES = {
    "nothing": lambda ctx: (),
    "record": lambda ctx: (record_copy(ctx),),
    "record, 0": lambda ctx: (record_copy(ctx), 0),
    "record, None": lambda ctx: (record_copy(ctx), None),
    "empty record": lambda ctx: (types.SimpleNamespace(),),
    "text": lambda ctx: (TEXT,),
    "0": lambda ctx: (0,),
    "-1": lambda ctx: (-1,),
    "2**40": lambda ctx: (2**40,),
    "None": lambda ctx: (None,),
    "bytes": lambda ctx: (TEXT.encode(),),
}


def made_from(shape):
    return lambda cls, ctx: cls(*shape(ctx))


def download_record(ctx):
    image = sys.modules["Image"].ImageInfo()
    manager = sys.modules["Download"].DLDManage(ctx["line"])
    manager.DLDStatInit(image)
    return manager.GetDLDStat(image)


# Classes a host gets only from another call, made as that call makes them.
FACTORIES = {
    "Logger": lambda ctx: sys.modules["Brennor"].tLogMgr.ModLog("sweep"),
    "IniDocument": lambda ctx: sys.modules["Settwyn"].IniDocument.Parse("[section]\nkey = value\n"),
    "DLDStat": download_record,
}

# The ways to make an instance, tried in order: from each shape; with a name and a number, or a
# line as its parent; from the call that gives it.
MAKERS = [made_from(shape) for shape in SHAPES.values()] + [
    made_from(lambda ctx: (TEXT, 0)), made_from(lambda ctx: (ctx["line"],)),
    lambda cls, ctx: FACTORIES[cls.__name__](ctx)]

# The line objects a host reaches through the registry, by the class whose methods they have.
LINE_OBJECTS = (("registry", "ProductLine"), ("line", "FlashLineOne"), ("control", "LineControl"))


def blocks(name):
    return any(word in name for word in BLOCKING_WORDS)


def published(owner):
    """Public names, and the dunder methods a class defines itself (comparisons, pickling)."""
    names = [name for name in dir(owner) if not name.startswith("__") and not name.startswith("_pybind11")]
    if isinstance(owner, type):
        names += [name for name in vars(owner) if name.startswith("__") and name not in ("__init__", "__new__")
                  and callable(vars(owner)[name]) and not isinstance(vars(owner)[name], type)]
    return sorted(name for name in names if not blocks(name))


def members(cls):
    """(kind, name) for the methods ("method") and properties ("read") of a class's instances."""
    entries = []
    for name in published(cls):
        attribute = getattr(cls, name, None)
        if isinstance(attribute, property):
            entries.append(("read", name))
        elif callable(attribute) and not isinstance(attribute, type):
            entries.append(("method", name))
    return entries


def plan():
    """Every call of the sweep, in a fixed order: (kind, owner, name, shape). A class or object
    that several modules publish is swept once, under the first; the line classes' methods are
    swept on the registry's own objects, since none of them can be made from Python."""
    modules = {name: __import__(name) for name in MODULES}
    line_classes = {getattr(modules["Brennor"], name) for name in ("ProductLine", "FlashOperation", "FlashLineOne",
                                                                   "LineControl")}
    calls, seen = [], set()

    def with_shapes(kind, owner, name):
        calls.extend((kind, owner, name, shape) for shape in SHAPES)

    def sweep_members(cls, owner):
        for kind, name in members(cls):
            if kind == "read":
                calls.append((kind, owner, name, None))
            else:
                with_shapes(kind, owner, name)

    for module_name, module in modules.items():
        for name in published(module):
            value = getattr(module, name)
            if isinstance(value, types.ModuleType) or id(value) in seen:
                continue
            seen.add(id(value))
            owner = f"{module_name}.{name}"
            if isinstance(value, type):
                with_shapes("new", module_name, name)
                if value not in line_classes:
                    sweep_members(value, owner)
            elif callable(value):
                with_shapes("call", module_name, name)
            elif type(value).__module__ in MODULES and type(value) not in line_classes:
                sweep_members(type(value), owner)  # an object the module made
    for owner, class_name in LINE_OBJECTS:
        sweep_members(getattr(modules["Brennor"], class_name), owner)
    return calls


def describe(call):
    kind, owner, name, shape = call
    if kind == "read":
        return f"{owner}.{name} (read)"
    target = f"{owner}.{name}()" if kind != "method" else f"{owner}.{name}"
    return f"{target} with {shape}" if kind != "new" else f"{owner}.{name}() with {shape}"


# ---- the child -------------------------------------------------------------------------------

def make_instance(cls, ctx, refused):
    """An instance made by the first maker that works, or None."""
    for index, maker in enumerate(MAKERS):
        if (cls.__module__, cls.__name__, index) in refused:
            continue
        os.write(ctx["progress"], f"make {cls.__module__} {cls.__name__} {index}\n".encode())
        try:
            return maker(cls, ctx)
        except BaseException:
            continue
    return None


def owner_object(owner, ctx, refused):
    if owner in ctx:
        return ctx[owner]
    module_name, name = owner.split(".", 1)
    value = getattr(sys.modules[module_name], name)
    if isinstance(value, type):
        instance = make_instance(value, ctx, refused)
        return value if instance is None else instance
    return value


def run(index, call, ctx, refused):
    kind, owner, name, shape = call
    if kind in ("call", "new"):
        target = getattr(sys.modules[owner], name)
    else:
        target = owner_object(owner, ctx, refused)
        if kind != "read":
            target = getattr(target, name)
    arguments = SHAPES[shape](ctx) if shape else ()
    os.write(ctx["progress"], f"call {index}\n".encode())
    if kind == "read":
        getattr(target, name)
    else:
        target(*arguments)


def setup(cfgfile):
    for name in MODULES:
        __import__(name)
    import Brennor
    assert Brennor.do_main("setcfgfile", types.SimpleNamespace(cfgfile=cfgfile)) == 0
    assert Brennor.do_main("loadpara", types.SimpleNamespace()) == 0
    registry = Brennor.GetProductLine()
    line = registry.GetLineById(0)
    return {"record": Brennor.GetCopyFromPLArgs(), "registry": registry, "line": line,
            "control": line.tLineControl}


def main(start, refused_json, progress_fd, cfgfile):
    import json
    # Makers that crashed in an earlier child are not tried again: (module, class, maker).
    refused = {tuple(entry) for entry in json.loads(refused_json)}
    sys.argv = ["sweep"]  # what the command-line entries parse
    ctx = dict(setup(cfgfile), progress=progress_fd)
    calls = plan()
    for index in range(start, len(calls)):
        try:
            run(index, calls[index], ctx, refused)
        except BaseException:
            pass
    os.write(progress_fd, b"done\n")


if __name__ == "__main__":
    main(int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4])
