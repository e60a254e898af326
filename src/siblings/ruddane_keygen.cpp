/*
 * Makes EC key pairs and writes them as PEM files, or writes a C source file that holds a key
 * file's public point. NewKey draws a key and encodes its private and public PEM into PemText
 * buffers that are wiped when dropped. WriteAll writes every output aside before committing any of
 * them. Guarded wraps each public entry and maps exceptions to logged result codes.
 */
#include "siblings/ruddane_keygen.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/atomic_file.h"
#include "common/format.h"
#include "common/pelisk.h"
#include "siblings/ruddane.h"
#include "common/tarvel.h"

namespace ruddane {
namespace {

// A 32-byte coordinate spans three rows of 12, 12 and 8 bytes.
constexpr size_t kBytesPerSourceLine = 12;

pelisk::Logger& Log() { return pelisk::LogMgr().ModLog("Ruddane"); }

// PEM text of a key. Wiped when dropped, since it may hold the private scalar.
class PemText {
 public:
  PemText() = default;
  // Moving leaves the source vector empty, so only one owner wipes the bytes. Declaring this move
  // constructor deletes the implicit copy, which rules out stray copies of the text.
  PemText(PemText&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  ~PemText() {
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  }
  flash::Bytes& bytes() { return bytes_; }
  const flash::Bytes& bytes() const { return bytes_; }

 private:
  flash::Bytes bytes_;
};

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// Appends the PEM block that `write` puts into a memory buffer.
template <class Write>
void AppendPem(PemText& out, Write write) {
  // The data is copied out of the secure-memory buffer before `bio` is freed at scope end, because
  // `data` points into `bio`.
  BioPtr bio(BIO_new(BIO_s_secmem()), BIO_free);
  if (!bio || write(bio.get()) != 1) throw std::runtime_error("cannot encode the key as PEM");
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  out.bytes().insert(out.bytes().end(), data, data + length);
}

struct KeyTexts {
  PemText private_pem;
  PemText public_pem;
};

// A fresh key on the configured curve; std::invalid_argument for an unknown curve_type.
KeyTexts NewKey(const flash::Args& args) {
  const CurveChoice curve = ConfiguredCurve(args.curve_type);
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve.curve_name), EVP_PKEY_free);
  if (!key) throw std::runtime_error(std::string("cannot make a key on ") + curve.curve_name);
  KeyTexts texts;
  // No cipher is passed, so the private key PEM is unencrypted, which ReadPem's password refusal
  // requires.
  AppendPem(texts.private_pem, [&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  AppendPem(texts.public_pem, [&](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key.get()); });
  return texts;
}

// This holds references, so an entry is valid only while the expression that built it lasts, as in
// the WriteAll calls below.
struct FileToWrite {
  const std::string& path;
  const flash::Bytes& bytes;
  mode_t mode;
};

// Every file written aside before any is put in place: a failure while writing replaces nothing.
int WriteAll(const char* operation, std::initializer_list<FileToWrite> files) {
  std::vector<std::unique_ptr<flash::AtomicFileWriter>> writers;
  for (const FileToWrite& file : files) {
    writers.push_back(std::make_unique<flash::AtomicFileWriter>());
    // An empty path is caught before Open is called. The first failure returns at once, while
    // nothing has been committed yet.
    if (file.path.empty() || !writers.back()->Open(file.path, file.mode) || !writers.back()->Write(file.bytes)) {
      const std::string why = file.path.empty() ? "no file named" : writers.back()->error();
      Log().logError(flash::Format("%s: cannot write '%s': %s", operation, file.path.c_str(), why.c_str()));
      return tarvel::FileNotExistErr;
    }
  }
  // Commits run in the order the files were listed.
  for (const auto& writer : writers) {
    if (!writer->Commit()) {
      Log().logError(flash::Format("%s: cannot put the files in place: %s", operation, writer->error().c_str()));
      return tarvel::FileNotExistErr;
    }
  }
  return 0;
}

// Runs `generate` and turns a failure into a logged result code.
template <class Generate>
int Guarded(const char* operation, Generate generate) {
  // std::invalid_argument derives from logic_error, not runtime_error, so the two handlers never
  // overlap. Other exceptions, such as std::bad_alloc, pass through.
  try {
    return generate();
  } catch (const std::invalid_argument& error) {
    Log().logError(flash::Format("%s: %s", operation, error.what()));
    return tarvel::ParameterError;
  } catch (const std::runtime_error& error) {
    Log().logError(flash::Format("%s: %s", operation, error.what()));
    return tarvel::FileCheckErr;
  }
}

void AppendArray(std::string& source, const char* name, const flash::Bytes& bytes) {
  source += flash::Format("const uint8_t %s[%zu] = {", name, bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    // A newline starts every 12th byte, including the first, so each row is indented. The last
    // byte keeps its comma, which C array initialisers allow.
    source += i % kBytesPerSourceLine == 0 ? "\n    " : " ";
    source += flash::Format("0x%02x,", bytes[i]);
  }
  source += "\n};\n";
}

}  // namespace

int GenKeyPairGeneral(const flash::Args& args, const std::string& gprivkeyfile, const std::string& gpubkeyfile) {
  constexpr const char* kOperation = "GenKeyPairGeneral";
  return Guarded(kOperation, [&] {
    const KeyTexts key = NewKey(args);
    const int ret = WriteAll(kOperation, {{gprivkeyfile, key.private_pem.bytes(), flash::kPrivateFileMode},
                                          {gpubkeyfile, key.public_pem.bytes(), flash::kSharedFileMode}});
    if (ret == 0) Log().log(flash::Format("%s: %s and %s written", kOperation, gprivkeyfile.c_str(), gpubkeyfile.c_str()));
    return ret;
  });
}

int GenKeyUnionGeneral(const flash::Args& args, const std::string& gkeyfile) {
  constexpr const char* kOperation = "GenKeyUnionGeneral";
  return Guarded(kOperation, [&] {
    KeyTexts key = NewKey(args);
    // Appending into the private PemText keeps the combined text in a buffer that is wiped when
    // dropped.
    flash::Append(key.private_pem.bytes(), key.public_pem.bytes());
    const int ret = WriteAll(kOperation, {{gkeyfile, key.private_pem.bytes(), flash::kPrivateFileMode}});
    if (ret == 0) Log().log(flash::Format("%s: %s written", kOperation, gkeyfile.c_str()));
    return ret;
  });
}

int GenKeyCSrcFile(const flash::Args& args) {
  constexpr const char* kOperation = "GenKeyCSrcFile";
  return Guarded(kOperation, [&] {
    const auto point = ReadPublicPoint(args.input);
    // An empty or missing input yields nullopt and is reported as missing. A file that is present
    // but holds no supported EC key throws, and Guarded turns that into FileCheckErr.
    if (!point) {
      Log().logError(flash::Format("%s: key file '%s' does not exist", kOperation, args.input.c_str()));
      return tarvel::FileNotExistErr;
    }
    std::string source = flash::Format(
        "/* Public key on curve %s: x and y, least significant byte first. Generated file. */\n"
        "#include <stdint.h>\n\n",
        point->curve_name);
    AppendArray(source, "ecc_pubkey_x", point->x);
    AppendArray(source, "ecc_pubkey_y", point->y);
    const int ret = WriteAll(kOperation, {{args.output, flash::ToBytes(source), flash::kSharedFileMode}});
    if (ret == 0) Log().log(flash::Format("%s: %s written", kOperation, args.output.c_str()));
    return ret;
  });
}

}  // namespace ruddane
