#!/usr/bin/env python3
"""Times several builds of the benchmarks against each other.

    scripts/bench-compare.py [--rounds N] [--core C] [--filter RE] [--min-time S] BENCH...

Each BENCH is an orvane-bench executable (e.g. build-bench/tools/orvane-bench of
two work trees). They run one after the other, round after round, pinned to one
core, so that the machine's changes of load and clock fall on all of them alike;
the table gives each counter's median over the rounds, the fastest round in
brackets for times. Prefer the ratio counters: they are measured side by side
with the floor inside each run.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

COUNTERS = ("ns_per_sample", "engine_ns", "floor_ns", "ratio", "vs_default")


def run_once(bench, core, flt, min_time, env):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        cmd = ["taskset", "-c", str(core), bench, f"--benchmark_filter={flt}",
               f"--benchmark_min_time={min_time}", f"--benchmark_out={out.name}",
               "--benchmark_out_format=json"]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        with open(out.name) as f:
            data = json.load(f)
    return {b["name"]: {k: b[k] for k in COUNTERS if k in b} for b in data["benchmarks"]}


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("bench", nargs="+")
    p.add_argument("--rounds", type=int, default=7)
    p.add_argument("--core", type=int, default=2)
    p.add_argument("--filter", default="FloorRatio|Engine_.*Pattern|Preset/06")
    p.add_argument("--min-time", default="0.3")
    p.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                   help="set for every run (e.g. ORVANE_DSP_BASELINE=1)")
    a = p.parse_args()
    env = dict(os.environ)
    for kv in a.env:
        k, _, v = kv.partition("=")
        env[k] = v
    samples = {b: {} for b in a.bench}
    for r in range(a.rounds):
        for b in a.bench:
            for name, counters in run_once(b, a.core, a.filter, a.min_time, env).items():
                for k, v in counters.items():
                    samples[b].setdefault((name, k), []).append(v)
        print(f"round {r + 1} of {a.rounds}", file=sys.stderr)
    keys = sorted({key for s in samples.values() for key in s})
    width = max(len(f"{n} {k}") for n, k in keys)
    print(f"{'case counter':<{width}}  " + "  ".join(f"{os.path.basename(os.path.dirname(os.path.dirname(b))) or b:>18}" for b in a.bench))
    for n, k in keys:
        cells = []
        for b in a.bench:
            v = samples[b].get((n, k))
            if not v:
                cells.append(f"{'-':>18}")
                continue
            med = statistics.median(v)
            best = min(v) if k != "vs_default" else None
            text = f"{med:.3f}" if k in ("ratio", "vs_default") else f"{med:.0f} ({best:.0f})"
            cells.append(f"{text:>18}")
        print(f"{n + ' ' + k:<{width}}  " + "  ".join(cells))


if __name__ == "__main__":
    main()
