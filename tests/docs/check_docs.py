#!/usr/bin/python3
"""Checks that the names a document puts in backticks still exist.

    check_docs.py ROOT FILE...                  every name found; exit 1 on one gone
    check_docs.py --expect-gone A,B ROOT FILE...  exit 0 only when exactly A and B are gone

Two kinds of names are checked against the tree under ROOT:
- a path relative to the repository (a backticked word holding "/" whose first
  part is a folder of the tree, such as `connection/lending.h`, `transfer/ui/`
  or `transfer/speedlimit.*`; of a command, its first word): the file or folder
  must be there;
- `Class::member` (also `namespace::function`, `Enum::value`): a source file
  must hold `Class::member` itself, or declare `Class` and name `member`.
Qt's and the standard library's names (Q..., std::) are not ours to check.
A link or picture of another document or file (`[text](docs/user-guide.md)`)
must lead to one, relative to the document. A document that names a design
document from outside the project fails too.
"""
import glob
import os
import re
import sys

CODE_SUFFIXES = (".h", ".cpp")
SKIPPED_FOLDERS = {".git", "build", "docs", "node_modules"}
SPAN = re.compile(r"`([^`\n]+)`")
LINK = re.compile(r"\]\(([^)\s]+)\)")
SCOPED = re.compile(r"\b([A-Za-z_]\w*)((?:::~?[A-Za-z_]\w*)+)")
SPEC = re.compile(r"\bspecification\b|\bspec\.md\b|\bPart \d+\.\d+\b", re.IGNORECASE)


def is_build_folder(name):
    return name == "build" or name.startswith("build-")


def top_folders(root):
    return {
        e for e in os.listdir(root)
        if os.path.isdir(os.path.join(root, e)) and not e.startswith(".") and not is_build_folder(e)
    }


def code_files(root):
    found = {}
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d not in SKIPPED_FOLDERS and not d.startswith(".") and not is_build_folder(d)]
        for f in files:
            if f.endswith(CODE_SUFFIXES):
                path = os.path.join(folder, f)
                with open(path, encoding="utf-8", errors="replace") as handle:
                    found[path] = handle.read()
    return found


class Tree:
    def __init__(self, root):
        self.root = root
        self.folders = top_folders(root)
        self.code = code_files(root)
        self._declared = {}

    def declaring(self, name):
        """The sources that declare `name` as a class, struct, enum or namespace."""
        if name not in self._declared:
            pattern = re.compile(r"\b(?:class|struct|union|namespace|enum(?:\s+class)?)\s+" + re.escape(name) + r"\b")
            self._declared[name] = [text for text in self.code.values() if pattern.search(text)]
        return self._declared[name]

    def has_path(self, token):
        path = token.split()[0].rstrip(",.;:")
        if path.startswith(("/", "~", ".")) or "://" in path or "@" in path:
            return None
        first = path.split("/")[0]
        if "/" not in path or first not in self.folders:
            return None  # not a path of the repository
        full = os.path.join(self.root, path)
        if any(c in path for c in "*?["):
            return bool(glob.glob(full))
        return os.path.exists(full)

    def has_scoped(self, owner, member):
        whole = owner + "::" + member
        if any(whole in text for text in self.code.values()):
            return True
        word = re.compile(r"\b" + re.escape(member.lstrip("~")) + r"\b")
        return any(word.search(text) for text in self.declaring(owner))


def foreign(owner):
    return owner == "std" or owner == "Qt" or re.match(r"Q[A-Z]", owner) is not None


def problems(tree, path):
    with open(path, encoding="utf-8") as handle:
        lines = handle.read().split("\n")
    in_fence = False
    for number, line in enumerate(lines, 1):
        if SPEC.search(line):
            yield number, SPEC.search(line).group(0), "names a design document from outside the project"
        if line.lstrip().startswith("```"):
            in_fence = not in_fence
            continue
        if in_fence:
            continue
        for target in LINK.findall(line):
            file = target.split("#")[0]
            if file and "://" not in file and not file.startswith("mailto:"):
                if not os.path.exists(os.path.join(os.path.dirname(path), file)):
                    yield number, target, "the link leads nowhere"
        for span in SPAN.findall(line):
            exists = tree.has_path(span)
            if exists is False:
                yield number, span, "no such file or folder"
            for match in SCOPED.finditer(span):
                parts = [match.group(1)] + match.group(2).split("::")[1:]
                for owner, member in zip(parts, parts[1:]):
                    if not foreign(parts[0]) and not tree.has_scoped(owner, member):
                        yield number, owner + "::" + member, "not in the code"


def main(argv):
    expect = None
    if argv[:1] == ["--expect-gone"]:
        expect = set(filter(None, argv[1].split(",")))
        argv = argv[2:]
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    tree = Tree(argv[0])
    gone = set()
    for path in argv[1:]:
        for number, token, why in problems(tree, path):
            print(f"{os.path.relpath(path, tree.root)}:{number}: `{token}`: {why}")
            gone.add(token)
    if expect is not None:
        if gone != expect:
            print(f"expected exactly these to be reported: {sorted(expect)}; reported: {sorted(gone)}")
            return 1
        return 0
    return 1 if gone else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
