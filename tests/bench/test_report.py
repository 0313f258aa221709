"""bench/report.py over result folders as scripts/bench writes them: the
machine line with the allocation environment, each missed bound named in the
report and on standard error, and the exit status."""

import json
import os
import subprocess
import sys

import pytest

MACHINE = {"cpu": "AMD EPYC", "cpus": 8, "kernel": "Linux 6.1", "date": "2026-12-14", "load_start": "0.5 0.4 0.3",
           "load_end": "0.6 0.5 0.4"}


def runs(run_name, costs, bound=20.5):
    """The runs of one benchmark and their aggregates, as Google Benchmark 1.7
    writes them with repetitions: the cost and bound counters on every run."""
    entries = [{"name": run_name, "run_name": run_name, "run_type": "iteration", "repetitions": len(costs),
                "repetition_index": index, "iterations": 1, "real_time": 1.0, "ns/base": cost, "bound ns/base": bound}
               for index, cost in enumerate(costs)]
    median = sorted(costs)[len(costs) // 2]
    return entries + [{"name": run_name + "_median", "run_name": run_name, "run_type": "aggregate",
                       "repetitions": len(costs), "aggregate_name": "median", "real_time": 1.0, "ns/base": median,
                       "bound ns/base": bound}]


def miss(cost, bound=20.5):
    return "%.1f ns per base, above the bound of %.1f ns per base" % (cost, bound)


def report(tmp_path, environment, motif_runs):
    with open(tmp_path / "machine.json", "w") as file:
        json.dump(dict(MACHINE, allocation_environment=environment), file)
    if motif_runs is not None:
        with open(tmp_path / "motif_matcher.json", "w") as file:
            json.dump({"context": {}, "benchmarks": motif_runs}, file)
    return subprocess.run([sys.executable, os.environ["BENCH_REPORT"], str(tmp_path)], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)


@pytest.mark.parametrize("environment, text", [
    ({"LD_PRELOAD": None, "GLIBC_TUNABLES": None, "MALLOC_*": None},
     "Allocation environment: `LD_PRELOAD` unset, `GLIBC_TUNABLES` unset, `MALLOC_*` unset."),
    ({"LD_PRELOAD": "/usr/lib/x86_64-linux-gnu/libjemalloc.so.2", "GLIBC_TUNABLES": "glibc.malloc.arena_max=1",
      "MALLOC_ARENA_MAX": "2", "MALLOC_CONF": "narenas:1"},
     "Allocation environment: `LD_PRELOAD=/usr/lib/x86_64-linux-gnu/libjemalloc.so.2`, "
     "`GLIBC_TUNABLES=glibc.malloc.arena_max=1`, `MALLOC_ARENA_MAX=2`, `MALLOC_CONF=narenas:1`."),
])
def test_machine_line_carries_the_allocation_environment(tmp_path, environment, text):
    result = report(tmp_path, environment, None)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[0].endswith(text)


@pytest.mark.parametrize("motif_runs, missed", [
    # Within the bound, or not run: nothing missed.
    (runs("BM_MotifOfNEndingInG/2", [3.0, 3.1, 2.9]), []),
    (None, []),
    # A miss in any run counts, the first, a middle or the last one, however
    # the median stands; each run's figures are named.
    (runs("BM_MotifOfNEndingInG/2", [22.5, 23.0, 3.0]) + runs("BM_MotifOfNEndingInG/100", [3.0, 3.0, 3.0], 45.0)
     + runs("BM_MotifOfNEndingInG/10000", [3.0, 3.0, 2600.0], 2520.0),
     ["motif matcher, `BM_MotifOfNEndingInG/2`, 2 of 3 runs: %s; %s" % (miss(22.5), miss(23.0)),
      "motif matcher, `BM_MotifOfNEndingInG/10000`, 1 of 3 runs: %s" % miss(2600.0, 2520.0)]),
    (runs("BM_MotifOfNEndingInG/1000", [3.0, 300.0, 3.0], 270.0),
     ["motif matcher, `BM_MotifOfNEndingInG/1000`, 1 of 3 runs: %s" % miss(300.0, 270.0)]),
])
def test_each_missed_bound_is_named_and_fails_the_report(tmp_path, motif_runs, missed):
    result = report(tmp_path, {"LD_PRELOAD": None}, motif_runs)
    assert result.returncode == (1 if missed else 0)
    assert result.stderr.splitlines() == ["report.py: bound missed: " + line for line in missed]
    for line in missed:
        assert "- " + line in result.stdout.splitlines()
    assert ("Bounds missed:" in result.stdout) == bool(missed)
