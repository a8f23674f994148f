#!/usr/bin/env bash
# The project file walker beside GNU find and fdfind, on the same generated projects.
#   bench/project_files_vs_find.sh [build-dir]
# Writes 20 projects of about 10,000 entries each under <build-dir>/bench-project-files
# (once): source folders nested past the walker's depth, node_modules, target and dot
# folders, README files in and out of reach, file links, broken links and a folder link
# that loops. Each tool then walks the 20 folders with the same prunes (dot folders and
# the tool folders, at most 9 levels, links never followed), page cache warm, best of 5:
#   walker   `find_project_files("readme", 200)` as the file search runs it
#   lifted   the same walk with no caps on hits or entries
#   find     GNU find with -prune
#   fdfind   fd with --exclude (its own thread pool)
# and prints wall times, the ratio to find, and whether the lifted walk, find and fdfind
# return the same hits.
set -euo pipefail
BUILD_DIR=${1:-build}
BUILD_DIR=$(cd "$BUILD_DIR" && pwd)
RUN="$BUILD_DIR/bench/palimar_find_files"
[ -x "$RUN" ] || { echo "palimar_find_files not built in $BUILD_DIR" >&2; exit 1; }
command -v fdfind >/dev/null || { echo "fdfind missing (Debian package fd-find)" >&2; exit 1; }
export RUN TREE="$BUILD_DIR/bench-project-files"
exec python3 - <<'PY'
import os, random, subprocess, time

run, tree = os.environ["RUN"], os.environ["TREE"]
PROJECTS, QUERY = 20, "readme"
SKIPPED = ["out", "dist", "venv", "build", "target", "coverage", "__pycache__", "node_modules"]
stamp = os.path.join(tree, ".complete-v1")

def touch(path):
    with open(path, "w"):
        pass

def generate():
    rnd = random.Random(21)
    os.makedirs(tree, exist_ok=True)
    for p in range(PROJECTS):
        root = os.path.join(tree, f"proj{p:02d}")
        # Source: 12 branches, each a chain 12 levels deep, files at every level.
        for b in range(12):
            d = os.path.join(root, "src", f"pkg{b}")
            for level in range(12):
                d = os.path.join(d, f"lvl{level}")
                os.makedirs(d, exist_ok=True)
                for f in range(20):
                    touch(os.path.join(d, f"mod{f}.ts"))
                if rnd.random() < 0.35:
                    touch(os.path.join(d, rnd.choice(["README.md", "readme.txt", "ReadMe.rst", "notes-readme"])))
        touch(os.path.join(root, "README.md"))
        touch(os.path.join(root, ".readme-hidden-file"))
        os.symlink("README.md", os.path.join(root, "readme-alias.md"))
        os.symlink("gone", os.path.join(root, "readme-broken"))
        os.symlink(".", os.path.join(root, "src", "loop"))
        # Folders the walk skips, each holding README files of its own.
        for name, width in [("node_modules", 300), ("target", 80), (".git", 60), (".cache", 40)]:
            for m in range(width):
                d = os.path.join(root, name, f"m{m}")
                os.makedirs(d, exist_ok=True)
                touch(os.path.join(d, "README.md"))
                for f in range(12):
                    touch(os.path.join(d, f"f{f}.js"))
        for name in ["dist", "coverage", "__pycache__"]:
            os.makedirs(os.path.join(root, name), exist_ok=True)
            touch(os.path.join(root, name, "readme.txt"))
    touch(stamp)

if not os.path.exists(stamp):
    subprocess.run(["rm", "-rf", tree], check=True)
    generate()

roots = [os.path.join(tree, f"proj{p:02d}") for p in range(PROJECTS)]
entries = int(subprocess.run(["find", *roots], capture_output=True, text=True, check=True).stdout.count("\n"))

prune = []
for i, name in enumerate([".*"] + SKIPPED):
    prune += (["-o"] if i else []) + ["-iname", name]
find_cmd = ["find", *roots, "-mindepth", "1", "-maxdepth", "9",
            "(", "-type", "d", "(", *prune, ")", "-prune", ")", "-o",
            "(", "!", "-type", "d", "!", "-xtype", "d", "-iname", f"*{QUERY}*", "-print", ")"]
fd_cmd = ["fdfind", "--hidden", "--no-ignore", "--max-depth", "9", "--ignore-case",
          "--type", "f", "--type", "l", "--type", "s", "--type", "p",
          "--exclude", ".*/", *[a for n in SKIPPED for a in ("--exclude", n)],
          "--fixed-strings", QUERY, *roots]
tools = [("walker", [run, QUERY, *roots]),
         ("lifted", [run, "--lifted", QUERY, *roots]),
         ("find", find_cmd),
         ("fdfind", fd_cmd)]

def once(cmd):
    start = time.perf_counter()
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    return time.perf_counter() - start, out

results = {}
for name, cmd in tools:
    once(cmd)  # warms the page cache
    best, out = min(once(cmd) for _ in range(5))
    results[name] = (best, set(l.rstrip("/") for l in out.splitlines() if l))

print(f"project files: {PROJECTS} projects, {entries} entries, query {QUERY!r}")
find_wall = results["find"][0]
for name, _ in tools:
    wall, hits = results[name]
    print(f"  {name:7s} wall {wall * 1000:8.1f} ms  ratio to find {wall / find_wall:5.2f}  hits {len(hits)}")
same_find = results["lifted"][1] == results["find"][1]
same_fd = results["lifted"][1] == results["fdfind"][1]
print(f"  lifted hits equal find's: {'yes' if same_find else 'NO'}; equal fdfind's: {'yes' if same_fd else 'NO'}")
for other in ["find", "fdfind"]:
    for p in sorted(results["lifted"][1] ^ results[other][1])[:10]:
        side = "walker only" if p in results["lifted"][1] else f"{other} only"
        print(f"    {side}: {p}")
print(f"  default walk within find's wall: {'yes' if results['walker'][0] <= find_wall else 'NO'}")
PY
