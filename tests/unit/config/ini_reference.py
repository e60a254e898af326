"""Compares our INI reader's results (a JSON file written by the C++ test) with what the
interpreter's configparser, in its default dialect, makes of the same corpus documents.

Usage: ini_reference.py CORPUS_DIR OURS_JSON
"""
import configparser
import json
import os
import sys

# Where our reader deliberately differs, and how: a section header's name ends at the first
# "]" after its first character (configparser takes the last one).
def first_bracket_header(reference):
    assert reference["sections"][0][0] == "a]x", reference
    reference["sections"][0][0] = "a"
    return reference

KNOWN_DIFFERENCES = {"section_bracket_inside.ini": first_bracket_header}


def reference_result(path):
    parser = configparser.ConfigParser()
    try:
        with open(path, encoding="utf-8") as handle:
            parser.read_file(handle)
    except Exception:  # noqa: BLE001 - any failure refuses the whole document
        return {"ok": False, "sections": []}
    sections = []
    for section in parser.sections():
        options = []
        for option in parser.options(section):
            try:
                value = parser.get(section, option)
            except Exception:  # noqa: BLE001 - one value that cannot be expanded
                value = None
            options.append([option, value])
        sections.append([section, options])
    return {"ok": True, "sections": sections}


def main():
    corpus, ours_path = sys.argv[1], sys.argv[2]
    with open(ours_path, encoding="utf-8") as handle:
        ours = json.load(handle)
    names = sorted(name for name in os.listdir(corpus) if name.endswith(".ini"))
    failures = 0
    for name in names:
        reference = reference_result(os.path.join(corpus, name))
        if name in KNOWN_DIFFERENCES:
            reference = KNOWN_DIFFERENCES[name](reference)
        if ours.get(name) != reference:
            failures += 1
            print(f"{name}:\n  ours:      {ours.get(name)}\n  reference: {reference}")
    print(f"{len(names)} documents, {failures} differ")
    return 1 if failures or set(ours) != set(names) else 0


if __name__ == "__main__":
    sys.exit(main())
