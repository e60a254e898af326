#pragma once
// The one way the e-fuse tool's XML parsing reads a document. While a DocumentLoads object
// lives on a thread, every document that libxml2 loads there (a configuration, its schema and
// every schema that one includes, imports or redefines) must be a local regular file without a
// document type declaration; a network address, a DTD or an external entity is refused and
// recorded, so the operation fails instead of reaching out, reading other files or expanding
// entities without bound. Loads on other threads, or outside such a scope, go to the loader
// that was in place before, unchanged: libxml2 has one loader for the whole process.
#include <string>
#include <vector>

namespace dastrel {

class DocumentLoads {
 public:
  DocumentLoads();
  ~DocumentLoads();
  DocumentLoads(const DocumentLoads&) = delete;
  DocumentLoads& operator=(const DocumentLoads&) = delete;

  // One text per refused load: the file that asked for it where that is known, what it asked
  // for and why it was refused.
  const std::vector<std::string>& refused() const { return refused_; }

 private:
  friend class DocumentLoader;

  std::vector<std::string> refused_;
  std::string last_document_;  // the document being parsed when an entity is asked for
  DocumentLoads* outer_;
};

}  // namespace dastrel
