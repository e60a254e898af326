// Image download to the running agent: the head, an optional dribble part up to the next
// 64 KiB flash boundary, then parts of at most 64 KiB, each part a download run of its own.
#include "common/format.h"
#include "common/timing.h"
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

constexpr int64_t DownloadPartSize = 65536;
constexpr double kBeforeDribblePause = 0.5;
constexpr double kAfterPartPause = 0.15;

}  // namespace

int64_t DLDManage::HeadLength(const ImageInfo& imginfo, const LoadedImage* loaded) {
  // Loaded bytes split where their own head ends, whatever head was installed since.
  if (loaded) return int64_t(loaded->head_length());
  return int64_t(imginfo.imghd()->lenth());
}

std::optional<DLDManage::ImageBytes> DLDManage::LoadedBytes(const ImageInfo& imginfo,
                                                            std::shared_ptr<const LoadedImage> loaded) {
  const int64_t hdsize = HeadLength(imginfo, loaded.get());
  const int64_t size = imginfo.size();
  const size_t held = loaded ? loaded->size() : 0;
  if (size <= hdsize) {
    log_.logError(Format("imginfo.size=%lld too small", static_cast<long long>(size)));
  } else if (uint64_t(size) != held) {
    // Sending would cut the image short or read past its bytes.
    log_.logError(Format("imginfo.size=%lld differs from its %zu loaded bytes", static_cast<long long>(size), held));
  } else {
    return ImageBytes{loaded, loaded->HeadBytes(), loaded->BodyBytes(), size};
  }
  // The host must see the failure, not a record left at start.
  SetDLDFail(imginfo, tarvel::ImageSizeErr);
  return std::nullopt;
}

int DLDManage::TryDownloadForm(SerialPort& ser, const ImageRef& imginfo, uint32_t imageid) {
  // Every size and split comes from the one snapshot whose bytes are sent: a reload meanwhile
  // must not size the parts of one load over the bytes of another.
  const auto loaded = imginfo->loaded();
  const int64_t hdsize = HeadLength(*imginfo, loaded.get());
  const long long size = loaded ? static_cast<long long>(loaded->size()) : 0;
  ser.set_step(1);
  log_.log(Format("image size=%lld, hdsize=%lld", size, static_cast<long long>(hdsize)));
  log_.log("");
  log_.log(Format("imginfo.size=%lld, RemainLen=%lld, Offset=%d", size, size, 0));
  ShowDldImgPer(*imginfo, size);
  SetDLDStart(*imginfo);
  const auto image = LoadedBytes(*imginfo, loaded);
  if (!image) return tarvel::ImageSizeErr;

  auto send = [&](ByteView part, uint32_t id) {
    const int Ret = Download(ser, part, id);
    if (Ret != 0) SetDLDFail(*imginfo, Ret);
    return Ret;
  };
  auto progress = [&](const char* line, int64_t RemainLen, int64_t Offset) {
    SetDLDProcSize(*imginfo, size - RemainLen);
    log_.log(Format(line, size, static_cast<long long>(RemainLen), static_cast<long long>(Offset)));
    ShowDldImgPer(*imginfo, RemainLen);
  };

  if (int Ret = send(image->head, TIMIDENTIFIER); Ret != 0) return Ret;
  SetDLDProcSize(*imginfo, hdsize);
  int64_t Offset = hdsize;
  int64_t RemainLen = size - hdsize;
  log_.log(Format("imginfo.size=%lld, RemainLen=%lld, Offset=%lld", size, static_cast<long long>(RemainLen),
                  static_cast<long long>(Offset)));
  ShowDldImgPer(*imginfo, RemainLen);

  const ByteView body = image->body;
  const int64_t DldDribbleLen = DribbleLength(image->loaded->head());
  if (DldDribbleLen != 0) {
    if (DldDribbleLen > RemainLen) {
      log_.logError(Format("DldDribbleLen %lld large then RemainLen %lld", static_cast<long long>(DldDribbleLen),
                           static_cast<long long>(RemainLen)));
      SetDLDFail(*imginfo, tarvel::ImageSizeErr);
      return tarvel::ImageSizeErr;
    }
    GetTiming().Sleep(kBeforeDribblePause);
    if (int Ret = send(body.first(size_t(DldDribbleLen)), imageid); Ret != 0) return Ret;
    RemainLen -= DldDribbleLen;
    Offset += DldDribbleLen;
    GetTiming().Sleep(kAfterPartPause);
    progress("Dribdld, imginfo.size=%lld, RemainLen=%lld, Offset=%lld", RemainLen, Offset);
  }

  while (RemainLen > 0) {
    const int64_t part = std::min(RemainLen, DownloadPartSize);
    if (int Ret = send(body.subspan(size_t(Offset - hdsize), size_t(part)), imageid); Ret != 0) return Ret;
    GetTiming().Sleep(kAfterPartPause);
    RemainLen -= part;
    // The last part leaves the offset where it began.
    if (RemainLen > 0) Offset += part;
    progress("imginfo.size=%lld, RemainLen=%lld, Offset=%lld", RemainLen, Offset);
  }

  SetDLDSuccess(*imginfo);
  return 0;
}

}  // namespace flash::download
