#!/usr/bin/env python3
"""Mutation runs of the game archive: one byte changed per run.

Reads an archive's header block to find its regions (the index itself, and
the data of every file node sorted by what it holds: image, audio, font,
strings, geometry, other), writes mutants that each change one byte of a
region, runs the game on each (its own data home, virtual clock, the song
trace and the mix written beside it) and reports per mutant:

  sanitizer  the run printed an AddressSanitizer or UndefinedBehaviorSanitizer
             report (the first frame of the stack is shown)
  named      standard error differs from the clean run's and a line it
             added names what was refused, failed or missing
  counted    standard error differs (a counter moved, a line came or went)
             but no added line names anything
  silent     standard error is the clean run's, digests aside, but the song
             trace or the mix differs: the damage changed what the run did
             and nothing says so
  same       standard error, trace and mix match the clean run's: no visible
             effect
  timeout    the run did not end in time

The digests (eight hex digits) are set aside when standard error is
compared: a moved digest says the run changed, not what changed.

Not part of CI: a Debug AddressSanitizer game takes several seconds a run.

  tools/mutate/zv_mutate.py --game build/asan/game/zorvane \\
      --archive build/release/game/zorva.wad --region image --count 40

  --offset N --value V   one given mutant (byte N set to V) instead of a sample
  --jobs N               runs at a time, each in a folder of its own
  --within TEXT          only the files whose path holds TEXT (again: any of them)
  --per-span N           N mutants in each file's span in place of --count a region
  --head N               with --per-span, only in the first N bytes of each span
  --list                 print the regions and exit
"""

import argparse
import concurrent.futures
import os
import queue
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading

# A line that names what was refused or missed (a counter such as
# "refused 0" or "(0 failed)" names nothing).
NAMING = re.compile(r"refused [^0-9 ]|refused[;:]|refused \(|failed[:(]|failed$|not found|names no|not in the archive|cannot|"
                    r"unavailable|not loaded|does not|unresolved \S|not a row|reaches no|is not in|left out|holds no|finds no|out of range",
                    re.IGNORECASE)
SANITIZER = re.compile(r"ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer")


def read_index(data):
    magic, version, tag, block_size, node_table, node_count, file_table, file_count = struct.unpack_from(
        "<IB3sIIIIi", data, 0)
    if magic != 0x5A574144:
        raise SystemExit("not an archive (magic %08x)" % magic)
    nodes = []
    for i in range(node_count):
        name, parent, kind, flags, _unused, dat, sibling, tail = struct.unpack_from("<IIBBHIII", data,
                                                                                    node_table + 24 * i)
        nodes.append(dict(name=name, parent=parent, kind=kind, data=dat, tail=tail))
    files = []
    for i in range(file_count):
        first, second, off, stored, memory, crunch, kind2, flags = struct.unpack_from("<IIIIIBBB", data,
                                                                                      file_table + 28 * i)
        files.append(dict(offset=off, stored=stored, memory=memory, flags=flags))

    def text(at):
        end = data.index(b"\0", at)
        return data[at:end].decode("latin-1")

    def path(i):
        parts = []
        while True:
            n = nodes[i]
            if n["name"]:
                parts.append(text(n["name"]))
            if n["parent"] == 0 or i == 0:
                break
            i = (n["parent"] - node_table) // 24
        return "/" + "/".join(reversed(parts))

    return block_size, nodes, files, path


def kind_of(path):
    p = path.lower()
    name = p.rsplit("/", 1)[-1]
    if "font" in p:
        return "font"
    if "string" in name:
        return "strings"
    if "/sounds/" in p or name.startswith(("stems", "cue", "sound")) or p.endswith((".zq_spectrum", ".zq_melody",
                                                                                       ".zq_volume")):
        return "audio"
    if "image" in name or "texture" in name or "picture" in name:
        return "image"
    if "geometry" in name or "vertices" in name or "indices" in name or "declarations" in name:
        return "geometry"
    return "other"


def regions(data):
    block_size, nodes, files, path = read_index(data)
    out = {"index": [(0, block_size, "index")]}
    by_entry = {}
    for i, n in enumerate(nodes):
        if n["kind"] != 0:
            continue
        by_entry.setdefault(n["tail"] & 0xFFFF, []).append((n["data"], i))
    for e, members in by_entry.items():
        if e >= len(files):
            continue
        f = files[e]
        members.sort()
        for k, (start, i) in enumerate(members):
            end = members[k + 1][0] if k + 1 < len(members) else f["stored"]
            end = min(end, f["stored"])
            if end <= start:
                continue
            p = path(i)
            out.setdefault(kind_of(p), []).append((f["offset"] + start, f["offset"] + end, p))
    return out


def owner(regs, offset):
    for kind, spans in regs.items():
        for a, b, p in spans:
            if a <= offset < b:
                return kind, p
    return "?", "?"


def run(work, game, patch, frames, song, timeout):
    """One run in `work`: the game starts in its own folder, so a link to the
    program sits beside the archive there; the data home is made afresh (its
    path stays the same, so the runs' lines compare)."""
    exe = os.path.join(work, "zorvane")
    if not os.path.exists(exe):
        try:
            os.link(os.path.abspath(game), exe)
        except OSError:
            shutil.copy2(os.path.abspath(game), exe)
    # The clean archive sits in the folder once; a mutant changes its byte
    # there and puts it back after the run.
    wad = os.path.join(work, "zorva.wad")
    if patch is not None:
        with open(wad, "r+b") as f:
            f.seek(patch[0])
            f.write(bytes([patch[1]]))
    try:
        return run_game(work, exe, frames, song, timeout)
    finally:
        if patch is not None:
            with open(wad, "r+b") as f:
                f.seek(patch[0])
                f.write(bytes([patch[2]]))


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def run_game(work, exe, frames, song, timeout):
    """The run's exit code, standard error, song trace and mix."""
    home = os.path.join(work, "home")
    shutil.rmtree(home, ignore_errors=True)
    os.mkdir(home)
    trace = os.path.join(work, "trace.txt")
    mix = os.path.join(work, "mix.wav")
    for f in (trace, mix):
        if os.path.exists(f):
            os.remove(f)
    env = dict(os.environ, XDG_DATA_HOME=home, ZORVANE_CLOCK="virtual", ZORVANE_FRAMES=str(frames),
               ZORVANE_SONG=song, ZORVANE_SONG_TRACE=trace, ZORVANE_AUDIO_WAV=mix,
               ASAN_OPTIONS="detect_leaks=0:halt_on_error=0", UBSAN_OPTIONS="print_stacktrace=1")
    try:
        p = subprocess.run([exe], cwd=work, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           timeout=timeout)
        return p.returncode, p.stderr.decode("utf-8", "replace"), read_bytes(trace), read_bytes(mix)
    except subprocess.TimeoutExpired:
        return "timeout", "", b"", b""


# Parts of a line that differ between runs of one archive, and the digests,
# which say that a run changed but not what changed.
NOISE = re.compile(r"user [0-9]+")
DIGEST = re.compile(r"\b[0-9a-f]{8}\b")


def lines_of(err):
    return [DIGEST.sub("XXXXXXXX", NOISE.sub("user N", l)) for l in err.splitlines()]


def kind_of_line(line):
    """A line's shape: its words with every number and hex key made N. A
    counter line that moved keeps its shape; a line that names something
    new (a refusal, a left-out entry) has a shape of its own, even where it
    begins like a counter line (`ship catalogue: ship ...`)."""
    return " ".join(re.sub(r"\b[0-9a-f]{8,16}\b|[0-9]+", "N", line).split())


def trace_change(clean_trace, trace):
    """How the song trace differs: the frames whose lines differ."""
    a = clean_trace.splitlines()
    b = trace.splitlines()
    differ = sum(1 for x, y in zip(a, b) if x != y) + abs(len(a) - len(b))
    return "trace %d of %d frame(s)" % (differ, max(len(a), len(b)))


def verdict(clean, rc, err, trace, mix):
    clean_rc, clean_lines, clean_trace, clean_mix = clean
    lines = lines_of(err)
    san = [l for l in lines if SANITIZER.search(l)]
    if san:
        frame = next((l.strip() for l in lines if re.match(r"\s+#[0-9]+ ", l) and "__asan" not in l
                      and "__ubsan" not in l), "")
        return "sanitizer", san[0].strip() + " | " + frame
    added = [l for l in lines if l not in clean_lines]
    gone = [l for l in clean_lines if l not in set(lines)]
    if not added and not gone and rc == clean_rc:
        changed = []
        if trace != clean_trace:
            changed.append(trace_change(clean_trace, trace))
        if mix != clean_mix:
            changed.append("the mix")
        if changed:
            return "silent", ", ".join(changed) + " changed"
        return "same", ""
    # A line of a shape the clean run does not print (numbers aside): a
    # changed counter line names nothing by itself.
    kinds = set(kind_of_line(l) for l in clean_lines)
    named = [l for l in added if kind_of_line(l) not in kinds and NAMING.search(l)]
    if named:
        return "named", named[0].strip()
    if rc != clean_rc and not added and not gone:
        return "counted", "exit %s (clean %s)" % (rc, clean_rc)
    return "counted", (added[0] if added else "(lines lost) " + gone[0]).strip()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--game", required=True)
    ap.add_argument("--archive", required=True)
    ap.add_argument("--region", default="all", help="index, image, audio, font, strings, geometry, other, all")
    ap.add_argument("--count", type=int, default=20, help="mutants per region")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--frames", type=int, default=450)
    ap.add_argument("--song", default="0,0")
    ap.add_argument("--timeout", type=int, default=600)
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--offset", type=int, action="append", default=[])
    ap.add_argument("--value", type=lambda s: int(s, 0), action="append", default=[])
    ap.add_argument("--within", action="append", default=[],
                    help="only the spans whose path holds this text (e.g. stream/images.bin); given again, any of them")
    ap.add_argument("--per-span", type=int, default=0, help="this many mutants in each span in place of --count a region")
    ap.add_argument("--head", type=int, default=0,
                    help="with --per-span: only the first N bytes of each span (a file's header and its first frames)")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--keep", help="a folder for each mutant run's standard error")
    a = ap.parse_args()

    with open(a.archive, "rb") as f:
        clean = f.read()
    regs = regions(clean)
    if a.within:
        regs = {k: [sp for sp in v if any(w in sp[2] for w in a.within)] for k, v in regs.items()}
    if a.list:
        for kind, spans in sorted(regs.items()):
            total = sum(b - a_ for a_, b, _ in spans)
            print("%-9s %5d span(s) %10d bytes" % (kind, len(spans), total))
        return 0

    rng = random.Random(a.seed)
    mutants = []
    if a.offset:
        values = a.value or [None] * len(a.offset)
        for off, val in zip(a.offset, values):
            mutants.append((off, val if val is not None else clean[off] ^ 0x5A))
    elif a.per_span:
        kinds = sorted(regs) if a.region == "all" else a.region.split(",")
        for kind in kinds:
            for s, b, _ in regs.get(kind, []):
                end = min(b, s + a.head) if a.head > 0 else b
                for _ in range(a.per_span):
                    off = s + rng.randrange(end - s)
                    mutants.append((off, clean[off] ^ (1 << rng.randrange(8)) if rng.random() < 0.5 else rng.randrange(256)))
    else:
        kinds = sorted(regs) if a.region == "all" else a.region.split(",")
        for kind in kinds:
            spans = regs.get(kind, [])
            total = sum(b - s for s, b, _ in spans)
            for _ in range(a.count if total else 0):
                pick = rng.randrange(total)
                for s, b, _ in spans:
                    if pick < b - s:
                        off = s + pick
                        break
                    pick -= b - s
                mutants.append((off, clean[off] ^ (1 << rng.randrange(8)) if rng.random() < 0.5 else rng.randrange(256)))

    works = [tempfile.mkdtemp(prefix="zv_mutate_") for _ in range(max(1, a.jobs))]
    try:
        return mutate(a, clean, regs, mutants, works)
    finally:
        for w in works:
            shutil.rmtree(w, ignore_errors=True)


CLASSES = ("named", "counted", "silent", "same", "sanitizer", "timeout")


def mutate(a, clean, regs, mutants, works):
    # Each folder runs the clean archive first: its data home's path is its
    # own, so its mutants compare with its own clean run.
    baselines = {}
    for w in works:
        shutil.copyfile(a.archive, os.path.join(w, "zorva.wad"))
        rc, err, trace, mix = run(w, a.game, None, a.frames, a.song, a.timeout)
        if rc == "timeout" or SANITIZER.search(err):
            print("the clean archive's run already fails (%s)" % ("time-out" if rc == "timeout" else "sanitizer"),
                  file=sys.stderr)
            return 1
        baselines[w] = (rc, lines_of(err), trace, mix)
    # Two clean runs must agree, else every mutant would differ.
    rc, err, trace, mix = run(works[0], a.game, None, a.frames, a.song, a.timeout)
    if (rc, lines_of(err), trace, mix) != baselines[works[0]]:
        print("two runs of the clean archive differ; the comparison means nothing", file=sys.stderr)
        return 1

    free = queue.Queue()
    for w in works:
        free.put(w)
    printing = threading.Lock()
    tally = {}
    by_region = {}

    def one(mutant):
        off, val = mutant
        if val == clean[off]:
            val ^= 0xFF
        w = free.get()
        try:
            rc, err, trace, mix = run(w, a.game, (off, val, clean[off]), a.frames, a.song, a.timeout)
            base = baselines[w]
        finally:
            free.put(w)
        if a.keep:
            with open(os.path.join(a.keep, "mutant-%d-%02x.txt" % (off, val)), "w") as f:
                f.write(err)
        v, why = ("timeout", "") if rc == "timeout" else verdict(base, rc, err, trace, mix)
        kind, p = owner(regs, off)
        with printing:
            tally[v] = tally.get(v, 0) + 1
            by_region.setdefault(kind, {})
            by_region[kind][v] = by_region[kind].get(v, 0) + 1
            print("%-9s %-8s %9d=0x%02X %s: %s" % (v, kind, off, val, p, why), flush=True)

    with concurrent.futures.ThreadPoolExecutor(max_workers=len(works)) as pool:
        list(pool.map(one, mutants))
    for kind in sorted(by_region):
        t = by_region[kind]
        print("  %-9s %s" % (kind, ", ".join("%s %d" % (c, t[c]) for c in CLASSES if t.get(c))))
    print("mutants: %d; %s" % (len(mutants), ", ".join("%s %d" % (c, tally.get(c, 0)) for c in CLASSES)))
    return 1 if tally.get("sanitizer", 0) or tally.get("silent", 0) or tally.get("timeout", 0) else 0


if __name__ == "__main__":
    sys.exit(main())
