"""Checks a collection's archive against the document it holds, with Python's zipfile.

check_collection_archive.py ARCHIVE [SUFFIX=stored|deflated ...]

Every member is read whole (zipfile checks its CRC-32 and size); every file of the document is a
member of its size and SHA-256, every folder a member, and nothing else is in the archive. Each
SUFFIX=METHOD names how the member whose name ends so is kept. Prints "files N" when all holds.
"""
import hashlib
import json
import sys
import zipfile

archive = zipfile.ZipFile(sys.argv[1])
assert archive.testzip() is None, "a member is damaged"
names = archive.namelist()
top = names[0].split("/")[0]
document = json.loads(archive.read(top + "/DiagnostronCollection.json"))
members = {top + "/", top + "/DiagnostronCollection.json", top + "/DiagnostronCollection.html"}
if top + "/DiagnostronTrace.txt" in names:
    members.add(top + "/DiagnostronTrace.txt")
files = 0
for entry in document["outputTree"]:
    name = top + "/" + entry.get("archiveName", entry["path"])
    if entry["folder"]:
        members.add(name + "/")
        continue
    members.add(name)
    data = archive.read(name)
    assert len(data) == entry.get("storedSize", entry["size"]), name
    assert hashlib.sha256(data).hexdigest() == entry["sha256"], name
    files += 1
assert set(names) == members, sorted(set(names) ^ members)
assert len(names) == len(set(names)), "a member twice"
methods = {"stored": zipfile.ZIP_STORED, "deflated": zipfile.ZIP_DEFLATED}
for rule in sys.argv[2:]:
    suffix, method = rule.split("=")
    found = [i.compress_type for i in archive.infolist() if i.filename.endswith(suffix)]
    assert found == [methods[method]], (suffix, found)
print("files", files)
