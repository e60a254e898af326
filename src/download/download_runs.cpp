// Download runs (preamble, remap step, block transfer) and the agent download to the ROM.
#include "common/format.h"
#include "common/interrupt.h"
#include "download/dld_manage.h"
#include "download/download_constants.h"
#include "download/download_trace.h"
#include "download/protocol_cmd.h"
#include "download/protocol_info.h"
#include "download/protocol_rsp.h"
#include "image/image_info.h"
#include "serial/serial_port.h"

namespace flash::download {

namespace {

// One protected block of a run: a user interrupt and any other failure end the run with the
// handler's result; a handler's own failure reaches the caller.
template <typename Step, typename OnBreak, typename OnFailure>
int Protected(Step step, OnBreak on_break, OnFailure on_failure) {
  // The interrupt handler is listed before the general one, so a UserInterrupt always takes the
  // on_break path. Only the step runs under the try: an exception thrown by either handler goes to
  // the caller.
  try {
    return step();
  } catch (const UserInterrupt&) {
    return on_break();
  } catch (const std::exception& error) {
    return on_failure(error);
  }
}

}  // namespace

int DLDManage::Download(SerialPort& ser, ByteView Data, uint32_t ImageId) {
  int ret = 0;
  // Builds a failure handler for one fixed log line. It logs that line, then the exception text,
  // and turns any exception into LineExceptError.
  auto except = [&](const char* line) {
    return [this, line](const std::exception& error) {
      log_.logError(line);
      log_.logError(error.what());
      return tarvel::LineExceptError;
    };
  };
  // Used on a break once the preamble is done, and on a break in the establish step.
  // DLDEstablishExceptProcess's result becomes the run's result.
  auto disconnect = [&] { return DLDEstablishExceptProcess(ser, Data, ImageId); };

  // Three stages run in order: preamble, remap, establish. A nonzero result from any stage ends
  // the run. A break during the preamble returns DownloadBreakError directly, without the
  // disconnect process.
  int result = Protected(
      [&] {
        ret = DLDIdleProcess(ser);
        if (ret != 0) log_.logError(Format("Download->DLDIdleProcess failed, ImageId=0x%x, ret=0x%x", ImageId, ret));
        return ret;
      },
      [&] {
        log_.logError(Format("Download->DLDIdleProcess DownloadBreak, ImageId=0x%x", ImageId));
        return tarvel::DownloadBreakError;
      },
      except("Download->DLDIdleProcess except"));
  if (result != 0) return result;

  result = Protected(
      [&] {
        ret = DLDEstRemapProcess(ser);
        if (ret != 0) {
          log_.logError(Format("Download->DLDEstRemapProcess failed, ImageId=0x%x, ret=0x%x", ImageId, ret));
        }
        return ret;
      },
      [&] {
        // ret still holds the preamble's 0 if the break came before DLDEstRemapProcess returned,
        // so this line logs ret=0x0 in that case.
        log_.log(Format("Download->DLDEstRemapProcess break, ImageId=0x%x, ret=0x%x", ImageId, ret));
        return disconnect();
      },
      except("Download->DLDEstRemapProcess except"));
  if (result != 0) return result;

  return Protected(
      [&] {
        ret = DLDEstablishProcess(ser, Data, ImageId);
        if (ret != 0) {
          log_.logError(Format("Download->DLDEstablishProcsss failed, ImageId=0x%x, ret=0x%x", ImageId, ret));
        }
        return ret;
      },
      disconnect, except("Download->DLDEstablishProcsss except"));
}

// Same flow as Download without the preamble: it starts at the remap step. TryDownload picks it
// when GetBootVagEstPara is nonzero.
int DLDManage::DownloadVagueEst(SerialPort& ser, ByteView Data, uint32_t ImageId) {
  int ret = 0;
  auto disconnect = [&] { return DLDEstablishExceptProcess(ser, Data, ImageId); };
  const int result = Protected(
      [&] {
        ret = DLDEstRemapProcess(ser);
        if (ret != 0) log_.logError(Format("Download->DLDVagueEstRemap failed, ImageId=0x%x, ret=0x%x", ImageId, ret));
        return ret;
      },
      [&] {
        log_.log(Format("Download->DLDVagueEstRemap break, ImageId=0x%x, ret=0x%x", ImageId, ret));
        return disconnect();
      },
      [&](const std::exception& error) {
        log_.logError("Download->DLDVagueEstRemap except");
        log_.logError(error.what());
        return tarvel::LineExceptError;
      });
  if (result != 0) return result;

  return Protected(
      [&] {
        log_.log("Download->DownloadVagueEst start");
        ret = DLDEstablishProcess(ser, Data, ImageId);
        if (ret != 0) log_.logError(Format("Download->DownloadVagueEst failed, ImageId=0x%x, ret=0x%x", ImageId, ret));
        log_.log("Download->DownloadVagueEst end");
        return ret;
      },
      disconnect,
      [&](const std::exception& error) {
        log_.logError("Download->DownloadVagueEst except");
        log_.logError(error.what());
        return tarvel::LineExceptError;
      });
}

// Sends to the ROM in two runs: the head under TIMH, then the body under OBMI. The imageid
// parameter is not used.
int DLDManage::TryDownload(SerialPort& ser, const ImageRef& imginfo, uint32_t /*imageid*/) {
  // Step 0 selects the bootloader variant. DLDIdleProcess then uses the ROM preamble, and CmdBytes
  // uses the additive sum instead of CRC-32.
  ser.set_step(0);
  const auto loaded = imginfo->loaded();
  log_.log(Format("image size=%lld, hdsize=%lld", static_cast<long long>(imginfo->size()),
                  static_cast<long long>(HeadLength(*imginfo, loaded.get()))));
  const auto image = LoadedBytes(*imginfo, loaded);
  // LoadedBytes has already recorded ImageSizeErr in the download record, so this only returns.
  if (!image) return tarvel::ImageSizeErr;
  // The parameter is refreshed before GetBootVagEstPara reads it, and the remap state is cleared
  // before a new run.
  UpdateBootVagEstPara();
  SetDLDRemapStat(0);

  // The record is marked started before any transfer, so a failure in either run is recorded over
  // it.
  SetDLDStart(*imginfo);
  int Ret;
  if (GetBootVagEstPara() != 0) {
    log_.log(Format("GetBootVagEstPara %d", GetBootVagEstPara()));
    Ret = DownloadVagueEst(ser, image->head, TIMIDENTIFIER);
  } else {
    Ret = Download(ser, image->head, TIMIDENTIFIER);
  }
  if (Ret != 0) {
    SetDLDFail(*imginfo, Ret);
    return Ret;
  }
  // Worked example: a 4096-byte head in a 100000-byte image sets processize to 4096 here and to
  // 100000 after the body.
  SetDLDProcSize(*imginfo, int64_t(image->head.size()));

  // The body always goes under OBMI, with its own preamble, as one transfer.
  Ret = Download(ser, image->body, OBMIDENTIFIER);
  if (Ret != 0) {
    SetDLDFail(*imginfo, Ret);
    return Ret;
  }
  // image->size counts head and body, so a successful run ends with processize equal to the whole
  // image.
  SetDLDProcSize(*imginfo, image->size);
  SetDLDSuccess(*imginfo);
  return 0;
}

}  // namespace flash::download
