#include "siblings/dastrel_loads.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/uri.h>
#include <libxml/xmlIO.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "common/format.h"
#include "common/whole_file.h"

namespace dastrel {
namespace {

thread_local DocumentLoads* current_scope = nullptr;
xmlExternalEntityLoader previous_loader = nullptr;

// "http:", "ftp:", "file:" ...: a scheme is a letter and then letters, digits, "+", "-" or "."
// before the first ":". One letter is a drive, not a scheme.
std::string SchemeOf(const std::string& url) {
  const size_t colon = url.find(':');
  if (colon == std::string::npos || colon < 2 || !std::isalpha(static_cast<unsigned char>(url[0]))) return "";
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return "";
    scheme += char(std::tolower(static_cast<unsigned char>(c)));
  }
  return scheme;
}

std::string Unescaped(const std::string& text) {
  char* plain = xmlURIUnescapeString(text.c_str(), 0, nullptr);
  if (plain == nullptr) return text;
  std::string unescaped(plain);
  xmlFree(plain);
  return unescaped;
}

// The local file a URL names: a path, or a file: URL on this host. nullopt for anything else.
std::optional<std::string> LocalPath(const std::string& url) {
  const std::string scheme = SchemeOf(url);
  if (scheme.empty()) return url;
  if (scheme != "file") return std::nullopt;
  std::unique_ptr<xmlURI, decltype(&xmlFreeURI)> parsed(xmlParseURI(url.c_str()), xmlFreeURI);
  if (!parsed || parsed->path == nullptr) return std::nullopt;
  const std::string host = parsed->server ? parsed->server : "";
  if (!host.empty() && host != "localhost") return std::nullopt;
  return std::string(parsed->path);
}

}  // namespace

// Installed once for the process; consulted on every load libxml2 makes.
class DocumentLoader {
 public:
  static void Install() {
    static std::once_flag once;
    std::call_once(once, [] {
      previous_loader = xmlGetExternalEntityLoader();
      xmlSetExternalEntityLoader(&DocumentLoader::Load);
    });
  }

 private:
  static xmlParserInputPtr Load(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
    DocumentLoads* scope = current_scope;
    if (scope == nullptr) return previous_loader(url, id, ctxt);
    const std::string reference = url ? url : id ? id : "";
    // A document is the first input of a parser of its own. A DTD or a parameter entity is
    // asked for while a document is read (the parser has an input already), and an external
    // entity gets a parser of its own that counts on from the one that asked (its input ids
    // go on past the first).
    const bool entity = ctxt == nullptr || ctxt->inputNr > 0 || ctxt->input_id > 1;
    if (entity) {
      const std::string asker =
          ctxt && ctxt->input && ctxt->input->filename ? ctxt->input->filename : scope->last_document_;
      return Refuse(*scope, asker, reference, "external entities and DTDs are not read");
    }
    const std::optional<std::string> path = LocalPath(reference);
    if (!path) return Refuse(*scope, "", reference, "only local files are read");
    std::string why;
    std::optional<flash::Bytes> content = flash::ReadWholeFile(*path, &why, INT_MAX);
    if (!content && path->find('%') != std::string::npos) {
      // libxml2 escapes the names it builds (a blank becomes %20): the file has the plain one.
      content = flash::ReadWholeFile(Unescaped(*path), nullptr, INT_MAX);
    }
    if (!content) return Refuse(*scope, "", reference, why.substr(path->size() + 2));  // why: "<path>: <reason>"
    scope->last_document_ = reference;
    // The parser's own handlers are its copy of the defaults: this parser alone stops at a DTD.
    ctxt->sax->internalSubset = &DocumentLoader::RefuseDocumentType;
    return InputOf(ctxt, reference, *content);
  }

  // No e-fuse document needs a DTD, and an internal subset's entities are expanded again each
  // time a schema's attribute is read, without the parser's bounds: the parse stops at the
  // declaration, before any of it is read.
  static void RefuseDocumentType(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(context);  // a parser's user data is itself
    if (DocumentLoads* scope = current_scope) {
      const char* document = ctxt->input ? ctxt->input->filename : nullptr;
      Refuse(*scope, "", document ? document : scope->last_document_, "document type declarations are not read");
    }
    xmlStopParser(ctxt);
  }

  static xmlParserInputPtr Refuse(DocumentLoads& scope, const std::string& asker, const std::string& reference,
                                  const std::string& why) {
    const std::string from = asker.empty() ? "" : asker + ": ";
    scope.refused_.push_back(flash::Format("%srefused to load '%s': %s", from.c_str(), reference.c_str(),
                                           why.c_str()));
    return nullptr;
  }

  // The document's bytes as read, under its own name, which is the base its references resolve
  // against and the file its messages name.
  static xmlParserInputPtr InputOf(xmlParserCtxtPtr ctxt, const std::string& name, const flash::Bytes& content) {
    static const char kEmpty[] = "";
    const char* bytes = content.empty() ? kEmpty : reinterpret_cast<const char*>(content.data());
    xmlParserInputBufferPtr buffer = xmlParserInputBufferCreateMem(bytes, int(content.size()), XML_CHAR_ENCODING_NONE);
    if (buffer == nullptr) return nullptr;
    xmlParserInputPtr input = xmlNewIOInputStream(ctxt, buffer, XML_CHAR_ENCODING_NONE);
    if (input == nullptr) {
      xmlFreeParserInputBuffer(buffer);
      return nullptr;
    }
    input->filename = reinterpret_cast<const char*>(xmlStrdup(BAD_CAST name.c_str()));
    return input;
  }
};

DocumentLoads::DocumentLoads() : outer_(current_scope) {
  DocumentLoader::Install();
  current_scope = this;
}

DocumentLoads::~DocumentLoads() { current_scope = outer_; }

}  // namespace dastrel
