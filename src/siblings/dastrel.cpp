/*
 * Turns an e-fuse XML configuration into record bytes, and builds configuration templates from a
 * schema. Both entry points follow one path: check that the inputs are regular files, read and
 * validate through libxml2 while an ErrorCollector captures libxml2's messages and any refused
 * loads, then write the output through WriteFileAtomically. Generate reads the root's children in
 * order as the sixteen words. CfgToXml walks the schema's own tree to find the root and the word
 * declarations, builds the template and validates it before writing it. Every failure is logged
 * and thrown as a Failure, and Guarded turns that into the returned result code.
 */
#include "siblings/dastrel.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/format.h"
#include "siblings/cormish.h"
#include "siblings/dastrel_loads.h"
#include "common/pelisk.h"
#include "common/tarvel.h"

namespace dastrel {
namespace {

constexpr const char* kModName = "Dastrel";
constexpr const char* kXsdNamespace = "http://www.w3.org/2001/XMLSchema";
// No network, no entity substitution: a configuration file cannot reach out or read other files.
// The schemas it includes are read with libxml2's own options; DocumentLoads holds them to the
// same rule.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_BIG_LINES;

pelisk::Logger& Log() { return pelisk::LogMgr().ModLog(kModName); }

using DocPtr = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;
using SchemaPtr = std::unique_ptr<xmlSchema, decltype(&xmlSchemaFree)>;
using SchemaParserPtr = std::unique_ptr<xmlSchemaParserCtxt, decltype(&xmlSchemaFreeParserCtxt)>;
using ValidatorPtr = std::unique_ptr<xmlSchemaValidCtxt, decltype(&xmlSchemaFreeValidCtxt)>;

// Carries only the result code; the reason has already been logged when it is thrown. Only Guarded
// catches it.
struct Failure {
  int code;
};

// call_once makes xmlInitParser run once, even when the entry points are called from several
// threads.
void InitLibxml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// The messages libxml2 reports during one operation, with the file and line each names, in
// place of libxml2's own printing to stderr, and the loads refused meanwhile. The handler is
// per thread in libxml2.
class ErrorCollector {
 public:
  // Registers this object as the current thread's handler, so it must stay where it is while
  // registered; copying is deleted for that reason. The destructor clears the handler rather than
  // restoring an earlier one. The loads_ member starts collecting refusals when the collector is
  // built.
  ErrorCollector() { xmlSetStructuredErrorFunc(this, &ErrorCollector::Collect); }
  ~ErrorCollector() { xmlSetStructuredErrorFunc(nullptr, nullptr); }
  ErrorCollector(const ErrorCollector&) = delete;
  ErrorCollector& operator=(const ErrorCollector&) = delete;

  // Names the file that messages without a file of their own are about (a schema's checks).
  void About(const std::string& file) { current_file_ = file; }

  static void Collect(void* self, xmlErrorPtr error) {
    if (error == nullptr || error->level == XML_ERR_WARNING) return;
    auto& collector = *static_cast<ErrorCollector*>(self);
    std::string message = error->message ? error->message : "unknown error";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    long line = error->line;
    if (line == 0 && error->node != nullptr) line = xmlGetLineNo(static_cast<xmlNode*>(error->node));
    const std::string file = error->file ? error->file : collector.current_file_;
    collector.messages_.push_back(flash::Format("%s:%ld: %s", file.c_str(), line, message.c_str()));
  }
  // Logs every refused load and every message and fails with FileCheckErr.
  [[noreturn]] void Fail(const char* what) const {
    Log().logError(flash::Format("EFuseGen: %s", what));
    // The log order is the reason, then every refused load, then every libxml2 message.
    for (const std::string& refusal : loads_.refused()) Log().logError("EFuseGen: " + refusal);
    for (const std::string& message : messages_) Log().logError(message);
    throw Failure{tarvel::FileCheckErr};
  }
  // A load refused while `file` was read fails the operation, whatever libxml2 made of it.
  void FailOnRefusedLoads(const std::string& file) const {
    if (loads_.refused().empty()) return;
    Fail(flash::Format("'%s' uses what is not read: another document or a document type declaration", file.c_str())
             .c_str());
  }

 private:
  DocumentLoads loads_;
  std::vector<std::string> messages_;
  std::string current_file_;
};

// Used for failures that libxml2 did not report: one log line, then the throw.
[[noreturn]] void FailWith(int code, const std::string& text) {
  Log().logError("EFuseGen: " + text);
  throw Failure{code};
}

// The error_code overloads do not throw, so a path that cannot be examined counts as missing.
// Directories, FIFOs and devices are all refused with FileNotExistErr.
void RequireFile(const char* field, const std::string& path) {
  std::error_code error;
  if (path.empty() || !std::filesystem::exists(path, error) || std::filesystem::is_directory(path, error))
    FailWith(tarvel::FileNotExistErr, flash::Format("%s '%s' does not exist", field, path.c_str()));
  // A FIFO would hang the read until someone writes to it.
  if (!std::filesystem::is_regular_file(path, error))
    FailWith(tarvel::FileNotExistErr, flash::Format("%s '%s' is not a regular file", field, path.c_str()));
}

DocPtr ReadXml(const std::string& path, const ErrorCollector& errors) {
  DocPtr doc(xmlReadFile(path.c_str(), nullptr, kParseOptions), xmlFreeDoc);
  // Refusals are checked before the null check, so a refused load is logged as the reason even
  // when libxml2 returned no document.
  errors.FailOnRefusedLoads(path);
  if (!doc) errors.Fail(flash::Format("'%s' is not well-formed XML", path.c_str()).c_str());
  return doc;
}

SchemaPtr ReadSchema(const std::string& xsdfile, ErrorCollector& errors) {
  DocPtr doc = ReadXml(xsdfile, errors);
  // Set after the schema document is read: libxml2 names the file itself for parse errors, but not
  // for the schema compiler's complaints, which are then attributed to xsdfile.
  errors.About(xsdfile);
  SchemaParserPtr parser(xmlSchemaNewDocParserCtxt(doc.get()), xmlSchemaFreeParserCtxt);
  // bad_alloc is not a Failure, so Guarded lets it propagate to the caller instead of returning a
  // result code.
  if (!parser) throw std::bad_alloc();
  SchemaPtr schema(xmlSchemaParse(parser.get()), xmlSchemaFree);
  // The schema's includes, imports and redefines are loaded during xmlSchemaParse, so refusals are
  // checked a second time here.
  errors.FailOnRefusedLoads(xsdfile);
  if (!schema) errors.Fail(flash::Format("'%s' is not a usable schema", xsdfile.c_str()).c_str());
  return schema;
}

// Validates `doc` and, as the validator does, gives empty words their schema default.
void Validate(xmlSchema* schema, xmlDoc* doc, const std::string& name, const ErrorCollector& errors) {
  ValidatorPtr validator(xmlSchemaNewValidCtxt(schema), xmlSchemaFreeValidCtxt);
  if (!validator) throw std::bad_alloc();
  // With XML_SCHEMA_VAL_VC_I_CREATE the validator writes defaults into the tree, so WordValue
  // later reads the default text of an empty word.
  xmlSchemaSetValidOptions(validator.get(), XML_SCHEMA_VAL_VC_I_CREATE);
  if (xmlSchemaValidateDoc(validator.get(), doc) != 0)
    errors.Fail(flash::Format("'%s' does not validate against the schema", name.c_str()).c_str());
}

// Only element nodes are kept: comments and whitespace text are skipped. A null parent gives an
// empty list.
std::vector<xmlNode*> ChildElements(xmlNode* parent) {
  std::vector<xmlNode*> children;
  for (xmlNode* child = parent ? parent->children : nullptr; child; child = child->next)
    if (child->type == XML_ELEMENT_NODE) children.push_back(child);
  return children;
}

// xmlNodeGetContent joins all descendant text, which is then trimmed of blanks, tabs, CR and LF at
// both ends. For example, "\n  0x1F \n" becomes "0x1F", and all-whitespace text becomes "".
std::string Text(const xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string Attribute(const xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

uint32_t WordValue(const xmlNode* word, const std::string& xmlfile) {
  const std::string text = Text(word);
  char* end = nullptr;
  errno = 0;
  // Base 0 takes "0x10" as 16, "010" as 8 and "10" as 10. Refused: empty text, a leading '-'
  // (strtoull would wrap it), trailing characters, ERANGE, and anything above 0xFFFFFFFF, such as
  // "0x100000000".
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || value > 0xFFFFFFFFull)
    FailWith(tarvel::FileCheckErr, flash::Format("%s:%ld: e-fuse word <%s> holds no 32-bit value: '%s'",
                                                 xmlfile.c_str(), xmlGetLineNo(word),
                                                 reinterpret_cast<const char*>(word->name), text.c_str()));
  return uint32_t(value);
}

void Write(const std::string& path, flash::ByteView bytes) {
  std::string why = "no file named";
  // An empty path fails before any write is tried, and reports "no file named".
  if (path.empty() || !flash::WriteFileAtomically(path, bytes, &why))
    FailWith(tarvel::FileNotExistErr, flash::Format("cannot write '%s': %s", path.c_str(), why.c_str()));
}

// The match is on the namespace URI, not the prefix, so "xs:" and "xsd:" both match.
bool IsXsd(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && node->ns && xmlStrEqual(node->ns->href, BAD_CAST kXsdNamespace) &&
         xmlStrEqual(node->name, BAD_CAST name);
}

xmlNode* FirstXsdChild(xmlNode* parent, const char* name) {
  for (xmlNode* child : ChildElements(parent))
    if (IsXsd(child, name)) return child;
  return nullptr;
}

// The complex type of a global element: inline, or named by its type attribute.
xmlNode* ComplexTypeOf(xmlNode* schema_root, xmlNode* element) {
  if (xmlNode* inline_type = FirstXsdChild(element, "complexType")) return inline_type;
  std::string type = Attribute(element, "type");
  // Drops any prefix: "tns:EFuseType" becomes "EFuseType", and the lookup ignores which namespace
  // the prefix meant. A type with no ':' is kept whole.
  type = type.substr(type.find(':') == std::string::npos ? 0 : type.find(':') + 1);
  for (xmlNode* child : ChildElements(schema_root))
    if (IsXsd(child, "complexType") && Attribute(child, "name") == type) return child;
  return nullptr;
}

struct WordDeclaration {
  std::string name;
  std::string value;
};

struct TemplateShape {
  std::string root;
  std::string target_namespace;
  bool words_qualified = false;
  std::vector<WordDeclaration> words;
};

// Only the first global element and the first sequence of its type count. A word takes "default"
// if present, else "fixed". Any non-element child of the sequence fails the whole operation. The
// number of words is not checked here; only Generate requires sixteen.
TemplateShape ShapeOf(xmlDoc* xsd, const std::string& xsdfile) {
  xmlNode* schema_root = xmlDocGetRootElement(xsd);
  xmlNode* root = FirstXsdChild(schema_root, "element");
  xmlNode* type = root ? ComplexTypeOf(schema_root, root) : nullptr;
  xmlNode* sequence = type ? FirstXsdChild(type, "sequence") : nullptr;
  if (!sequence)
    FailWith(tarvel::FileCheckErr, flash::Format("%s: the first global element has no sequence of e-fuse words",
                                                 xsdfile.c_str()));
  TemplateShape shape{Attribute(root, "name"), Attribute(schema_root, "targetNamespace"),
                      Attribute(schema_root, "elementFormDefault") == "qualified", {}};
  for (xmlNode* word : ChildElements(sequence)) {
    const std::string name = Attribute(word, "name");
    std::string value = Attribute(word, "default");
    if (value.empty()) value = Attribute(word, "fixed");
    if (!IsXsd(word, "element") || name.empty() || value.empty())
      FailWith(tarvel::FileCheckErr, flash::Format("%s:%ld: every e-fuse word needs a name and a default",
                                                   xsdfile.c_str(), xmlGetLineNo(word)));
    shape.words.push_back({name, value});
  }
  return shape;
}

DocPtr BuildTemplate(const TemplateShape& shape) {
  DocPtr doc(xmlNewDoc(BAD_CAST "1.0"), xmlFreeDoc);
  xmlNode* root = xmlNewNode(nullptr, BAD_CAST shape.root.c_str());
  xmlDocSetRootElement(doc.get(), root);
  xmlNs* ns = nullptr;
  if (!shape.target_namespace.empty()) {
    // Words in no namespace cannot sit under a default namespace: the root then takes a prefix.
    ns = xmlNewNs(root, BAD_CAST shape.target_namespace.c_str(), shape.words_qualified ? nullptr : BAD_CAST "efuse");
    xmlSetNs(root, ns);
  }
  xmlAddChild(root, xmlNewComment(BAD_CAST " E-fuse words at their defaults: edit the values, then generate. "));
  for (const WordDeclaration& word : shape.words)
    xmlNewTextChild(root, shape.words_qualified ? ns : nullptr, BAD_CAST word.name.c_str(), BAD_CAST word.value.c_str());
  return doc;
}

template <class Operation>
int Guarded(Operation operation) {
  InitLibxml();
  try {
    operation();
    return 0;
  } catch (const Failure& failure) {
    return failure.code;
  }
}

}  // namespace

int EFuseGen::Generate(const flash::Args& args) {
  return Guarded([&] {
    RequireFile("xsdfile", args.xsdfile);
    RequireFile("xmlfile", args.xmlfile);
    // Created after the file checks, so its load scope covers both reads. The schema is read
    // before the configuration.
    ErrorCollector errors;
    SchemaPtr schema = ReadSchema(args.xsdfile, errors);
    DocPtr doc = ReadXml(args.xmlfile, errors);
    Validate(schema.get(), doc.get(), args.xmlfile, errors);

    xmlNode* root = xmlDocGetRootElement(doc.get());
    const std::vector<xmlNode*> words = ChildElements(root);
    // The count is checked after validation, because the schema may allow a number of words other
    // than the sixteen the record holds.
    if (words.size() != cormish::EFuseWordCount)
      FailWith(tarvel::FileCheckErr, flash::Format("%s:%ld: %zu e-fuse words, expected %zu", args.xmlfile.c_str(),
                                                   xmlGetLineNo(root), words.size(), cormish::EFuseWordCount));
    cormish::LPCEFuseRWCell cell(kModName);
    // Words are taken by position: the i-th child is word i, whatever its element name.
    for (size_t i = 0; i < words.size(); ++i) cell.Words[i] = WordValue(words[i], args.xmlfile);
    // to_bytes adds the magic and CRC, so the output is a 72-byte record that
    // CheckEFuseReadRspCell accepts.
    Write(args.outfile, cell.to_bytes());
    Log().log(flash::Format("EFuseGen: %s written from %s", args.outfile.c_str(), args.xmlfile.c_str()));
  });
}

int EFuseGen::CfgToXml(const flash::Args& args) {
  return Guarded([&] {
    RequireFile("xsdfile", args.xsdfile);
    ErrorCollector errors;
    SchemaPtr schema = ReadSchema(args.xsdfile, errors);
    // The schema file is read twice: once compiled for validation, and once as a plain tree,
    // because ShapeOf walks the declarations themselves.
    DocPtr xsd = ReadXml(args.xsdfile, errors);
    DocPtr doc = BuildTemplate(ShapeOf(xsd.get(), args.xsdfile));
    // A template is written only once it validates against the schema.
    Validate(schema.get(), doc.get(), "the template", errors);

    xmlChar* text = nullptr;
    int size = 0;
    // format=1 indents the output, which is encoded as UTF-8.
    xmlDocDumpFormatMemoryEnc(doc.get(), &text, &size, "UTF-8", 1);
    // The bytes are copied before libxml2's buffer is freed.
    const flash::Bytes bytes(text, text + size);
    xmlFree(text);
    Write(args.xmlfile, bytes);
    Log().log(flash::Format("EFuseGen: template %s written for %s", args.xmlfile.c_str(), args.xsdfile.c_str()));
  });
}

}  // namespace dastrel
