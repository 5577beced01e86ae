#!/usr/bin/env python3
"""What an executable is made of, from the linker's map file: the bytes each
library and each of its largest members put into the image (debug sections
left out, as the release strips them).
Usage: link_map_sizes.py MAP_FILE [TOP]
"""
import collections
import re
import sys

SECTION = re.compile(r"^ (\.\S+)(?:\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*))?$")
CONTINUED = re.compile(r"^\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$")
MEMBER = re.compile(r"(?:.*/)?([^/(]+)\((.+)\)$")


def placed_sections(lines):
    """(section, size, input file) for every input section placed in the image."""
    placing, pending = False, None
    for line in lines:
        if line.startswith("Linker script and memory map"):
            placing = True
        if not placing:
            continue
        match = SECTION.match(line)
        if match and match.group(2):
            yield match.group(1), int(match.group(2), 16), match.group(3)
            pending = None
        elif match:
            pending = match.group(1)
        elif pending and (match := CONTINUED.match(line)):
            yield pending, int(match.group(1), 16), match.group(2)
            pending = None
        else:
            pending = None


def main():
    top = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    libraries, members = collections.Counter(), collections.Counter()
    with open(sys.argv[1]) as map_file:
        for section, size, source in placed_sections(map_file.read().splitlines()):
            if section.startswith(".debug"):
                continue
            member = MEMBER.match(source)
            library = member.group(1) if member else source.rsplit("/", 1)[-1]
            libraries[library] += size
            if member:
                members[f"{library}: {member.group(2)}"] += size
    print(f"{sum(libraries.values()):9d} bytes placed in all")
    for name, size in libraries.most_common(top):
        print(f"{size:9d}  {name}")
    print(f"largest members:")
    for name, size in members.most_common(top):
        print(f"{size:9d}  {name}")


if __name__ == "__main__":
    main()
