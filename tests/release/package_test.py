"""scripts/package makes the same archive twice, with the expected entries in order, fixed time
stamps and permissions, and checksums that match its contents.

  pytest-3 package_test.py --script PATH
"""
import hashlib
import os
import subprocess
import zipfile

from testkit import expect


def test_package(args, work):
    made = []
    for name in ("one", "two"):
        out = os.path.join(work, name)
        result = subprocess.run([args.script, "--out", out], capture_output=True, text=True)
        expect(result.returncode == 0, "package --out %s: exit %d %s" % (
            name, result.returncode, result.stderr.strip()))
        if result.returncode:
            return
        made.append(sorted(os.listdir(out)))
    expect(made[0] == made[1] and len(made[0]) == 2 and made[0][1] == made[0][0] + ".sha256",
           "the archive and its checksum file: %s" % made[0])
    archive, = [n for n in made[0] if n.endswith(".zip")]
    paths = [os.path.join(work, name, archive) for name in ("one", "two")]
    data = [open(p, "rb").read() for p in paths]
    expect(data[0] == data[1], "the same archive twice, byte for byte")
    with open(paths[0] + ".sha256") as f:
        expect(f.read() == "%s  %s\n" % (hashlib.sha256(data[0]).hexdigest(), archive),
               "the .sha256 file holds the archive's checksum")

    with zipfile.ZipFile(paths[0]) as z:
        infos = z.infolist()
        names = [i.filename for i in infos]
        folder = archive[:-len("-win32.zip")] + "/"
        expect(names == [folder + n for n in ("PLAYER.md", "SHA256SUMS", "padlock.exe")],
               "entries in sorted order: %s" % names)
        expect(len({i.date_time for i in infos}) == 1, "one fixed time stamp for all entries")
        modes = [i.external_attr >> 16 & 0o777 for i in infos]
        expect(modes == [0o644, 0o644, 0o755], "permissions %s" % [oct(m) for m in modes])
        sums = z.read(folder + "SHA256SUMS").decode().splitlines()
        expect(sorted(line.split("  ")[1] for line in sums) == ["PLAYER.md", "padlock.exe"]
               and all(hashlib.sha256(z.read(folder + line.split("  ")[1])).hexdigest()
                       == line.split("  ")[0] for line in sums),
               "SHA256SUMS matches the program and the readme")
        readme = z.read(folder + "PLAYER.md").decode()
        expect("## Français" in readme and "## English" in readme,
               "the readme is in French and English")
