"""The last step of every pin script: compare a pinned file with its new text, or write it."""
import os
import sys


def write_or_check(path, old, new, check):
    """With check, says whether the file at path would change and exits with status 1 when it would;
    otherwise writes new over it and says whether that changed it."""
    name = os.path.basename(path)
    if check:
        print(f"{name}: " + ("unchanged" if new == old else "would change"))
        sys.exit(0 if new == old else 1)
    with open(path, "w") as f:
        f.write(new)
    print(f"{name}: " + ("unchanged" if new == old else "rewritten"))
