#!/usr/bin/env python3
"""Turns a Google Benchmark JSON file into the library bench's CSV rows
"group,figure,unit,samples,p50,p99,max,note".

    gbench_rows.py JSON GROUP NAME=FIGURE...

A run with the counters p50_us, p99_us and max_us (per-call times) gives one row in us; NAME@PREFIX
reads the counters PREFIXp50_us, PREFIXp99_us and PREFIXmax_us instead. A name run several times (--benchmark_repetitions) gives the percentiles of its per-iteration times
over the repetitions, in the run's time unit, with the median rate when it counts items."""
import json
import math
import sys


def percentile(values, p):
    values = sorted(values)
    rank = max(1, math.ceil(p * len(values)))
    return values[min(len(values), rank) - 1]


def main():
    path, group, pairs = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(path, encoding="utf-8") as f:
        runs = [r for r in json.load(f)["benchmarks"] if r.get("run_type", "iteration") == "iteration"]
    for pair in pairs:
        name, figure = pair.split("=", 1)
        name, _, prefix = name.partition("@")
        mine = [r for r in runs if r.get("run_name", r["name"]) == name and "error_occurred" not in r]
        if not mine:
            print(f"{group},{figure},,0,,,,not run", flush=True)
            continue
        if len(mine) == 1 and prefix + "p50_us" in mine[0]:
            r = mine[0]
            p50, p99, top = (r[prefix + k] for k in ("p50_us", "p99_us", "max_us"))
            print(f"{group},{figure},us,{r['iterations']},{p50:.3f},{p99:.3f},{top:.3f},")
            continue
        times = [r["real_time"] for r in mine]
        note = ""
        rates = [r["items_per_second"] for r in mine if "items_per_second" in r]
        if rates:
            note = f"{percentile(rates, 0.5) / 1e6:.2f} M/s"
        print(f"{group},{figure},{mine[0]['time_unit']}/op,{len(times)},{percentile(times, 0.5):.3f},"
              f"{percentile(times, 0.99):.3f},{max(times):.3f},{note}")


if __name__ == "__main__":
    main()
