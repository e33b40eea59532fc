#!/usr/bin/env python3
"""The least-squares adjustment problems of bench/lsqproblems.h (seed 1,
kernel form) solved by numpy.linalg.lstsq (LAPACK gelsd): the minimum-norm
y with A^T y = b for the design matrix A of cells x conditions.

Usage: taskset -c N python3 bench/lsq_peer.py [ROWSxCOLS ...]
Prints the milliseconds of one lstsq call per table, the median of the
rounds in wall-clock and in CPU time (the figure for a busy machine).
"""
import os
import sys
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")
import numpy as np  # noqa: E402

MASK = (1 << 64) - 1


def splitmix64(seed):
    state = seed
    while True:
        state = (state + 0x9E3779B97F4A7C15) & MASK
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        z ^= z >> 31
        yield float(z >> 11) * 2.0**-53


def total(xs):
    s = 0.0
    for x in xs:
        s += x
    return s


def generate(rows, cols, seed=1):
    """Cells, row targets, column weights and weighted total, as in lsqproblems.h."""
    u = splitmix64(seed)
    cells = [1 + 99 * next(u) for _ in range(rows * cols)]
    r = [0.95 + 0.1 * next(u) for _ in range(rows)]
    c = [0.9 + 0.2 * next(u) for _ in range(cols)]
    row_targets = [total(cells[i * cols:(i + 1) * cols]) * r[i] for i in range(rows)]
    col_sum = [0.0] * cols
    for i in range(rows):
        for j in range(cols):
            col_sum[j] += cells[i * cols + j]
    L = [col_sum[j] * c[j] for j in range(cols)]
    factor = total(row_targets) / total(L)
    L = [e * factor for e in L]
    weights = [col_sum[j] / L[j] for j in range(cols)]
    return cells, row_targets, weights, total(L)


CHECKSUMS = {
    (100, 10): (48706.572675349678, 48507.330746615749, 10.058217438956495, 48507.330746615742),
    (400, 10): (197861.28929744751, 197666.99367878132, 10.039322825537111, 197666.99367878135),
}


def design(rows, cols, cells, row_targets, weights, tot):
    """A (cells x conditions) and b, as buildDesignMatrix fills them."""
    n = rows + 1
    x = np.array(cells)
    a = np.zeros((rows * cols, n))
    root = np.sqrt(x)
    idx = np.arange(rows * cols)
    a[idx, idx // cols] = root
    wj = np.tile(np.array(weights), rows)
    a[:, n - 1] = root * wj
    b = np.empty(n)
    b[:rows] = np.array(row_targets) - x.reshape(rows, cols).sum(axis=1)
    b[n - 1] = tot - float(np.dot(wj, x))
    return a, b


def main():
    sizes = [tuple(int(v) for v in s.split("x")) for s in sys.argv[1:]] or [(26, 4), (100, 10), (400, 10)]
    for rows, cols in sizes:
        cells, row_targets, weights, tot = generate(rows, cols)
        sums = (total(cells), total(row_targets), total(weights), tot)
        want = CHECKSUMS.get((rows, cols))
        if want is not None and sums != want:
            sys.exit("lsq_peer: checksums of %d x %d differ: %r" % (rows, cols, sums))
        a, b = design(rows, cols, cells, row_targets, weights, tot)
        at = np.ascontiguousarray(a.T)
        times, cpu = [], []
        deadline = time.perf_counter() + 2.0
        while len(times) < 5 or (time.perf_counter() < deadline and len(times) < 1000):
            t0, c0 = time.perf_counter(), time.process_time()
            y = np.linalg.lstsq(at, b, rcond=None)[0]
            times.append(time.perf_counter() - t0)
            cpu.append(time.process_time() - c0)
        adjusted = np.array(cells) + np.sqrt(np.array(cells)) * y
        row_err = np.max(np.abs(adjusted.reshape(rows, cols).sum(axis=1) - row_targets) / row_targets)
        print("lstsq %4d x %2d (%5d x %4d): %9.3f ms, CPU %9.3f ms  (%d rounds, rowErr %.3g)"
              % (rows, cols, at.shape[1], at.shape[0], 1e3 * sorted(times)[len(times) // 2],
                 1e3 * sorted(cpu)[len(cpu) // 2], len(times), row_err))


if __name__ == "__main__":
    main()
