// Colours and charts of the map tool.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "report/gnuplot.h"
#include "tools/shp2plt.h"

namespace {

// Returns the raw curve, which may leave [0, 1]: formula 22 gives -1 at x = 0. rgbFormel does the
// clamping. The sine and cosine cases think in degrees and multiply by grad, so 360 * x is one
// full turn over the range.
double formel(double x, int n) {
    constexpr double grad = std::numbers::pi / 180.0;
    switch (n) {
    case 0: return 0;
    case 1: return 0.5;
    case 2: return 1;
    case 3: return x;
    case 4: return x * x;
    case 5: return x * x * x;
    case 6: return x * x * x * x;
    case 7: return std::sqrt(x);
    case 8: return std::sqrt(std::sqrt(x));
    case 9: return std::sin(90 * x * grad);
    case 10: return std::cos(90 * x * grad);
    case 11: return std::fabs(x - 0.5);
    case 12: return (2 * x - 1) * (2 * x - 1);
    case 13: return std::sin(180 * x * grad);
    case 14: return std::fabs(std::cos(180 * x * grad));
    case 15: return std::sin(360 * x * grad);
    case 16: return std::cos(360 * x * grad);
    case 17: return std::fabs(std::sin(360 * x * grad));
    case 18: return std::fabs(std::cos(360 * x * grad));
    case 19: return std::fabs(std::sin(720 * x * grad));
    case 20: return std::fabs(std::cos(720 * x * grad));
    case 21: return 3 * x;
    case 22: return 3 * x - 1;
    case 23: return 3 * x - 2;
    case 24: return std::fabs(3 * x - 1);
    case 25: return std::fabs(3 * x - 2);
    case 26: return (3 * x - 1) / 2;
    case 27: return (3 * x - 2) / 2;
    case 28: return std::fabs((3 * x - 1) / 2);
    case 29: return std::fabs((3 * x - 2) / 2);
    case 30: return x <= 0.25 ? 0 : x >= 0.57 ? 1 : x / 0.32 - 0.78125;
    case 31: return x <= 0.42 ? 0 : x >= 0.92 ? 1 : 2 * x - 0.84;
    // The pieces meet at the breakpoints once clamped: at 0.42 the first gives 1.68, cut to 1, and
    // the second starts at 1; at 0.92 the second and third both give 0.
    case 32: return x <= 0.42 ? 4 * x : x <= 0.92 ? -2 * x + 1.84 : x / 0.08 - 11.5;
    case 33: return std::fabs(2 * x - 0.5);
    case 34: return 2 * x;
    case 35: return 2 * x - 0.5;
    case 36: return 2 * x - 1;
    default: return 0;
    }
}

}  // namespace

double rgbFormel(double x, int n) {
    const double v = formel(x, n);
    // Written as a negation because a comparison with NaN is false; the square root of a negative
    // x ends here as 0.
    if (!(v > 0)) return 0;  // also NaN
    return v > 1 ? 1 : v;
}

// The size of r, g and b picks a formula and a negative sign inverts that channel. With 7, 5, 15
// and t = 0.25 the channels are 127, 3 and 255, so the text is "#7f03ff"; with -7 the first would
// be 128.
void farbText(double t, int r, int g, int b, std::string* out) {
    int c[3];
    const int f[3] = {r, g, b};
    for (int k = 0; k < 3; ++k) {
        c[k] = static_cast<int>(255 * rgbFormel(t, std::abs(f[k])));
        if (f[k] < 0) c[k] = 255 - c[k];
    }
    // Seven characters and the terminator fit exactly, because the clamped formulas keep each
    // channel in 0..255 and so at two digits.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c[0], c[1], c[2]);
    *out = buf;
}

// The result is not clamped, so callers must cut it to [0, 1]. Equal limits give the middle
// instead of a division by zero, and min above max simply reverses the scale.
double normiere(double v, double min, double max) {
    if (max == min) return 0.5;
    return (v - min) / (max - min);
}

bool istFarbText(const std::string& text) {
    // The length test comes first, so the fixed positions read below exist.
    if (text.size() != 7 || text[0] != '#') return false;
    for (std::size_t i = 1; i < 7; ++i)
        if (!std::strchr("0123456789abcdefABCDEF", text[i])) return false;
    return true;
}

// A shape without a colour ("none") is filled like a hole, with the
// background: gnuplot fills an object without a fill line black.
void fuellFarbe(std::FILE* plt, int object, int useColour, const char* colour, const char* background) {
    // A hole (useColour 0) and the colour "none" both end up with the background.
    const bool eigene = useColour && std::strcmp(colour, "none") != 0;
    const std::string text = plotEscapeSingle(eigene ? colour : background);
    std::fprintf(plt, "set object %d fc rgb '%s' fillstyle solid 1.0 border lt -1\n", object, text.c_str());
}

// Bars stand side by side from x0: with x0 = 10 and width 2 the third starts at 14. The counter is
// raised before each use and shared with the caller's other objects, so numbers stay unique.
void saeulenDiagramm(std::FILE* plt, int* object, double x0, double y0, double factor, double width, const double* v,
                     int n) {
    std::fprintf(plt, "# barchart x0 %.15g y0 %.15g bf %.15g bw %.15g\n", x0, y0, factor, width);
    for (int k = 0; k < n; ++k) {
        ++*object;
        std::fprintf(plt,
                     "set object %d rectangle from %.15g,%.15g rto %.15g,%.15g fc lt %d fillstyle solid 1.0 "
                     "noborder\n",
                     *object, x0 + k * width, y0, width, factor * v[k], k + 1);
    }
}

bool kreisDiagramm(std::FILE* plt, int* object, double x, double y, double radius, const double* v, int n) {
    double sum = 0;
    for (int k = 0; k < n; ++k) {
        if (!std::isfinite(v[k]) || v[k] < 0) return false;
        sum += v[k];
    }
    // The sum of finite values can still overflow to infinity, which would make the angles
    // meaningless.
    if (!(sum > 0) || !std::isfinite(sum)) return false;
    std::fputs("# piechart", plt);
    for (int k = 0; k < n; ++k) std::fprintf(plt, " %.15g", v[k]);
    std::fputs("\n", plt);
    double s = 0;
    for (int k = 0; k < n; ++k) {
        ++*object;
        // Each arc starts where the previous one ended: values 1, 1, 2 give 0 to 90, 90 to 180 and
        // 180 to 360 degrees.
        std::fprintf(plt,
                     "set object %d circle at %.15g,%.15g size %.15g arc [%.15g:%.15g] fc lt %d fillstyle solid "
                     "1.0 noborder\n",
                     *object, x, y, radius, s * 360 / sum, (s + v[k]) * 360 / sum, k + 1);
        s += v[k];
    }
    return true;
}
