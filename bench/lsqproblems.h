// Generated least-squares adjustment problems, identical on every machine:
// splitmix64 draws, sums in index order with one accumulator.
#pragma once
#include <cstdint>
#include <vector>

namespace lsqbench {

class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    double next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        return static_cast<double>(z >> 11) * 0x1.0p-53;
    }

private:
    std::uint64_t state_;
};

struct Problem {
    std::int64_t rows, cols;
    std::vector<double> cells, rowTargets, weights;
    std::vector<double> colTargets;  // L
    double total = 0;
};

inline double sum(const std::vector<double>& x) {
    double s = 0;
    for (double e : x) s += e;
    return s;
}

// toolForm: the table tool's form, whose rows keep their sums and whose
// column targets are scaled to the sum of all cells.
inline Problem generate(std::int64_t rows, std::int64_t cols, bool toolForm, std::uint64_t seed = 1) {
    SplitMix64 rng(seed);
    Problem p{rows, cols, {}, {}, {}, {}, 0};
    for (std::int64_t c = 0; c < rows * cols; ++c) p.cells.push_back(1 + 99 * rng.next());
    std::vector<double> r(rows), c(cols), colSum(cols, 0.0);
    for (double& e : r) e = 0.95 + 0.1 * rng.next();
    for (double& e : c) e = 0.9 + 0.2 * rng.next();
    for (std::int64_t i = 0; i < rows; ++i) {
        double s = 0;
        for (std::int64_t j = 0; j < cols; ++j) s += p.cells[i * cols + j];
        p.rowTargets.push_back(toolForm ? s : s * r[i]);
    }
    for (std::int64_t i = 0; i < rows; ++i)
        for (std::int64_t j = 0; j < cols; ++j) colSum[j] += p.cells[i * cols + j];
    std::vector<double> L(cols);
    for (std::int64_t j = 0; j < cols; ++j) L[j] = colSum[j] * c[j];
    const double factor = (toolForm ? sum(p.cells) : sum(p.rowTargets)) / sum(L);
    for (double& e : L) e *= factor;
    for (std::int64_t j = 0; j < cols; ++j) p.weights.push_back(colSum[j] / L[j]);
    p.total = sum(L);
    p.colTargets = L;
    return p;
}

}  // namespace lsqbench
