#pragma once
// Our stand-in for the e-fuse tool module: turns an e-fuse configuration in XML into the
// e-fuse record that the agent burns, and writes configuration templates.
//
// An e-fuse configuration is an XML file whose root element holds one child element per
// e-fuse word, word 0 first, each with the word's value as text ("0x" and hexadecimal digits,
// or decimal). The schema (XSD) given with it decides what is valid; an empty word takes its
// schema default. A template is built from the schema: its first global element is the root,
// and the element declarations of the root's sequence are the words, each at its default.
//
// Only local regular files without a document type declaration are read, and no DTD or
// external entity, in the schemas that a schema includes, imports or redefines too
// (DocumentLoads). Every failure returns a result code of Tarvel and logs the reason on
// "Dastrel", a validator's message with the file and line it names: FileNotExistErr for a
// missing input, one that is no regular file or an output that cannot be written, FileCheckErr
// for XML that is not well formed, a refused load, a schema that cannot be used, a schema
// violation or a word that is no 32-bit value. Outputs are written aside and renamed into
// place, so a failure never leaves a half-written file.
#include "common/args.h"

namespace dastrel {

class EFuseGen {
 public:
  // Checks args.xmlfile against args.xsdfile and writes its words to args.outfile in the
  // e-fuse record form of the e-fuse commands (cormish::LPCEFuseRWCell), ready to burn.
  static int Generate(const flash::Args& args);
  // Writes to args.xmlfile a configuration template for args.xsdfile: every word at its
  // schema default. The template is checked against the schema before it is written.
  static int CfgToXml(const flash::Args& args);
};

}  // namespace dastrel
