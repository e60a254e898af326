#pragma once
// Host-side tools that need no device and no production line: key files, a key source file,
// the head file of one image-table entry, e-fuse data from an e-fuse configuration and an
// e-fuse configuration template. Each returns 0 or the result code of the tool that ran,
// unchanged.
#include "common/args.h"
#include "common/owned_lock.h"
#include "frontend/image_table.h"

namespace flash::frontend {

// With args.use_key_union 1 the union key file args.gkeyfile, otherwise the key pair
// args.gprivkeyfile and args.gpubkeyfile.
int genkey(const Args& args);
// The C source file args.output with the public key of the key file args.input.
int genkeycsrc(const Args& args);
// The head file of the image-table entry of type args.imgtype (the main table first, then the
// flexible images); sets args.imgid to the entry's identifier. UnknownImageError when no
// entry has that type. The entry is shared with the lines, so its head is replaced under
// `tImageLock`, the lock under which lines generate heads and load bodies; no other lock is
// held then.
int genimghd(Args& args, const ImageTable& images, OwnedLock& tImageLock);
// The same on the process's image table and registry.
int genimghd(Args& args);
// Checks args.xmlfile against the schema args.xsdfile and writes the e-fuse data to
// args.outfile.
int efusegen(const Args& args);
// Writes to args.xmlfile an e-fuse configuration template for the schema args.xsdfile; a
// failure is logged and its code returned.
int cfgtoxml(const Args& args);

}  // namespace flash::frontend
