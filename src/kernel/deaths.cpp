// Deaths of one period, step by step.
#include "kernel/deaths.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "base/appini.h"
#include "base/numfmt.h"
#include "base/visible.h"
#include "data/fnopen.h"
#include "data/fnreadtyped.h"
#include "data/fntable.h"
#include "data/fnwrite.h"
#include "kernel/stephelp.h"
#include "kernel/montecarlo.h"
#include "model/area.h"
#include "model/lifetable.h"
#include "model/nxxf4rows.h"
#include "model/switches.h"
#include "report/arraytab.h"
#include "report/constants.h"
#include "report/csv.h"
#include "report/gnuplot.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"

namespace {

constexpr int kStrb = 26;
constexpr int kEckstrb = 36;
constexpr int kEckstrbg = 37;
constexpr int kStrbfak = 54;

// Each descriptor holds an array name and then its dimension names, outermost first, each ended by
// a NUL. With the terminator the compiler adds, the list ends in two NULs.
constexpr char kDG4S[] = "DG4S\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kBR3L[] = "BR3L_\0C.NTYS\0C.NBG\0C.NGG\0";
constexpr char kBR4L[] = "BR4L_\0C.NTYS\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kS30[] = "S30_\0C.NTYS\0C.NBG\0C.NGG\0";
constexpr char kGK[] = "GK_\0C.NTYS\0C.NBG\0C.NGG\0";
constexpr char kMRDT[] = "MRDT\0C.NTYS\0C.NBG\0C.NGG\0";
constexpr char kDG11SE[] = "DG11SE\0C.NGZ\0";
constexpr char kST1000[] = "ST1000_\0C.NGZ\0";
constexpr char kDT3S[] = "DT3S_\0C.NTYS\0C.NBG\0C.NGG\0C.NAG\0";

// The order has to match the array cols in LifeTableFile::rows, because the header is built from
// this list and the values from that one.
constexpr const char* kLifeTableRows[] = {"p", "l", "d", "L", "T", "e"};

// The shortest decimal text that reads back as x, with "." whatever the locale.
std::string shortest(double x) {
    // The shortest form of a double takes at most 24 characters, so the buffer cannot run out and
    // res.ec needs no check.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, res.ptr);
}

// Every (TYS, BG, GG) in index order, TYS outermost.
template <class F>
void forEachCombination(F&& f) {
    // The nesting order is relied on elsewhere: sendFitScript numbers its data columns by it, and
    // sterbeFit matches the lines of fit.tmp to combinations by the same walk.
    for (int t = 0; t < C.NTYS; ++t)
        for (int b = 0; b < C.NBG; ++b)
            for (int g = 0; g < C.NGG; ++g) f(t, b, g);
}

// The life table file le.csv: begun at its first write in the run, appended later.
class LifeTableFile {
public:
    // Writes one block of rows per combination for the current C.JAHR. The header goes in only
    // when fnOpenRunFile reports a fresh file, so later periods add rows below those already
    // there.
    void write() {
        path_ = runFolderFile("le.csv");
        bool fresh = false;
        f_ = fnOpenRunFile(path_, &fresh);
        if (!f_) return fail(errno);
        if (fresh) header();
        forEachCombination([&](int t, int b, int g) { rows(t, b, g); });
        // The error flag has to be read before fclose, which ends the stream. Clearing errno then
        // lets a failed close supply its own reason; a write error with a clean close leaves errno
        // at 0 and is reported as EIO.
        const bool bad = std::ferror(f_) != 0;
        errno = 0;
        const bool closed = std::fclose(f_) == 0;
        f_ = nullptr;
        if (bad || !closed) fail(errno ? errno : EIO);
    }
    // Has work only when an exception leaves write() between open and close; after a normal run f_
    // is already null, so the stream is not closed twice.
    ~LifeTableFile() {
        if (f_) std::fclose(f_);
    }

private:
    std::string path_;
    std::FILE* f_ = nullptr;

    void fail(int err) {
        message(MSG_ERROR, "Datei %s kann nicht geschrieben werden: %s", visibleText(path_), std::strerror(err));
    }

    void header() {
        protLine(1,
                 "Lebenserwartung <a href=\"../le.csv\">le.csv</a> nach "
                 "<a href=\"https://de.wikipedia.org/wiki/Sterbetafel\" target=_blank>Periodensterbetafel</a>");
        protOutputFile("le.csv");
        std::string head = "#Jahr;TYS;BG;GG;AG;q(x)";
        for (const char* row : kLifeTableRows) head += formatChecked(";%s(x)", row);
        std::fputs((head + "\n").c_str(), f_);
    }

    // Type and groups are written counting from 1, the age from 0 with at least two digits: t=0,
    // b=1, g=0, x=5 gives a line that goes on after the year with 1;2;1;05.
    void rows(int t, int b, int g) {
        const Vec1& q = C.PR3S[t][b][g];
        Tafel tafel;
        sterbetafel(q, tafel);
        const Vec1* cols[] = {&tafel.p, &tafel.l, &tafel.d, &tafel.L, &tafel.T, &tafel.e};
        for (std::size_t x = 0; x < q.size(); ++x) {
            std::string line = formatChecked("%d;%d;%d;%d;%02d;%.15g", C.JAHR, t + 1, b + 1, g + 1,
                                             static_cast<int>(x), q[x]);
            for (const Vec1* col : cols) line += formatChecked(";%.15g", (*col)[x]);
            std::fputs((line + "\n").c_str(), f_);
        }
    }
};

class Sterbefaelle {
public:
    Sterbefaelle(NXXF4& DG4S, MonteCarlo& mc) : DG4S_(DG4S), mc_(mc) {}

    // The order matters. readRates dimensions DG4S and loads C.PR3S, which the checks, life
    // expectancies, fit and deaths all read. The control totals rescale DG4S before sumsByType and
    // the last protocol table, so both show adjusted deaths.
    void run() {
        const std::int64_t read = readRates();
        if (read > 0 && C.NAG >= 100 && C.NAG <= 120) checkHighAges();
        const int mrdt = optionInt("$MRDT", 0);
        lifeExpectancy();
        // Any $MRDT other than 0 starts the fit, and the value is passed on as keep, so 2 or more
        // leaves fit.tmp in place. The returned G is not used here; the fit serves the protocol.
        if (mrdt != 0 && C.NAG > 99) sterbeFit(mrdt);
        deathsPerCell();
        controlTotals();
        sumsByType();
        protNXXF4(abewLevel(), DG4S_, WT_NUMBER);
    }

private:
    NXXF4& DG4S_;
    MonteCarlo& mc_;
    // The mortality type of each area, counted from 0 and used as first index into C.PR3S; a
    // negative value marks an area without a type, which gets no deaths and no share in the sums
    // by type.
    std::vector<int> tys_ = areaTypes(&ReftypSatz::TYS, C.NTYS);

    // Both arrays start at 0, and the result of fnRead4 decides in run() whether the high ages are
    // checked.
    std::int64_t readRates() {
        dimNXXF4(DG4S_, C.NGZ, C.NBG, C.NGG, C.NAG, 0.0, kDG4S);
        dimNMX4(C.PR3S, C.NTYS, C.NBG, C.NGG, C.NAG, 0.0, descr::PR3S);
        return fnRead4(kStrb, C.PR3S, typeSkip(&ReftypSatz::TYS), WT_RATE, 2);
    }

    // Low rates at the highest ages are reported, never changed.
    void checkHighAges() {
        const double l90 = getd("S90");
        const double s99[2] = {getd("S99m"), getd("S99w")};
        int low = 0, lowLast = 0;
        const int last = C.NAG - 1;
        forEachCombination([&](int t, int b, int g) {
            const Vec1& q = C.PR3S[t][b][g];
            // The last age group has its own limit and is left out here. With C.NAG = 100, ages 90
            // to 98 are compared with S90 and age 99 with S99m or S99w.
            for (int x = 90; x < last; ++x)
                if (q[x] < l90) {
                    protLine(2, "PR3S %d %d %d %d %g &lt; %g", t + 1, b + 1, g + 1, x, q[x], l90);
                    ++low;
                }
            // Group 0 takes the limit S99m, each other group S99w.
            const double limit = s99[g == 0 ? 0 : 1];
            if (q[last] < limit) {
                protLine(2, "PR3S %d %d %d %d %g &lt; %g", t + 1, b + 1, g + 1, last, q[last], limit);
                ++lowLast;
            }
        });
        if (low != 0)
            message(MSG_HINT, "%d Sterberaten PR3S ab Altersgruppe 90 (&lt; %g) (siehe Benutzerhandbuch)", low, l90);
        if (lowLast != 0)
            message(MSG_HINT,
                    "%d Sterberaten PR3S in Altersgruppe %d männlich &lt; %g, weiblich &lt; %g "
                    "(manuelle Korrektur siehe Benutzerhandbuch)",
                    lowLast, last, s99[0], s99[1]);
    }

    // $LE picks the output: 1 and 2 give one value per combination at age 0, 3 to 5 one per age, 6
    // the file le.csv, other values nothing. Below protocol level 2 the method returns first, so
    // le.csv is not written either.
    void lifeExpectancy() {
        if (!protLevel(2)) return;
        const int le = optionInt("$LE", 1);
        if (le == 1 || le == 2) {
            NMX3 BR3L;
            dimNMX3(BR3L, C.NTYS, C.NBG, C.NGG, 0.0, kBR3L);
            forEachCombination([&](int t, int b, int g) {
                const Vec1& q = C.PR3S[t][b][g];
                BR3L[t][b][g] = le == 1 ? restLebenserwartung(q, 0) : restLebenserwartung2(q, 0);
            });
            protNMX3(2, BR3L, WT_RATE);
        } else if (le >= 3 && le <= 5) {
            NMX4 BR4L;
            dimNMX4(BR4L, C.NTYS, C.NBG, C.NGG, C.NAG, 0.0, kBR4L);
            forEachCombination([&](int t, int b, int g) {
                const Vec1& q = C.PR3S[t][b][g];
                Tafel BR2L;
                // One life table yields e for every age, so it is built once per combination,
                // ahead of the age loop; variants 3 and 4 compute each age by a separate call.
                if (le == 5) sterbetafel(q, BR2L);
                for (int x = 0; x < C.NAG; ++x)
                    BR4L[t][b][g][x] = le == 3   ? restLebenserwartung(q, x)
                                       : le == 4 ? restLebenserwartung2(q, x)
                                                 : BR2L.e[x];
            });
            protNMX4(2, BR4L, WT_RATE);
        } else if (le == 6) {
            LifeTableFile().write();
        }
    }

    // Row by row, the areas side by side unless every cell draws from the
    // one random stream in cell order. Every area's rows are walked, also
    // those of an area without a type.
    void deathsPerCell() {
        const bool random = monteCarloRun();
        const std::size_t ages = static_cast<std::size_t>(C.NAG);
        forRows(C.NGZ, !random, {&C.BG40, &DG4S_}, [&](int a) {
            const int t = tys_[static_cast<std::size_t>(a)];
            for (int b = 0; b < C.NBG; ++b)
                for (int g = 0; g < C.NGG; ++g) {
                    const AgeRow n(C.BG40, a, b, g, ages, RowUse::read);
                    if (t < 0) continue;
                    AgeRow d(DG4S_, a, b, g, ages, RowUse::set);
                    const Vec1& r = C.PR3S[t][b][g];
                    for (std::size_t x = 0; x < ages; ++x) {
                        // An empty cell is skipped before the draw, so mc_.draw is not called for
                        // it.
                        if (n[x] == 0.0) continue;
                        // Without Monte Carlo the deaths are persons times rate: 200 persons at a
                        // rate of 0.01 give y = 2, stored as -2.
                        const double y =
                            random ? mc_.draw(n[x], r[x], {"Sterbefälle", a, b, g, static_cast<int>(x)}) : n[x] * r[x];
                        if (y != 0) d[x] = -y;
                    }
                }
        });
    }

    // Method 0 adjusts nothing and removes table kStrbfak; methods 1 and 2 scale the deaths and
    // write their factor there; any other value touches neither.
    void controlTotals() {
        switch (methodeS()) {
        case 0: fnRemove(kStrbfak); break;
        case 1: regionTotal(); break;
        case 2: areaTotals(); break;
        default: break;
        }
    }

    // Has to follow the scaling, since a factor such as 1.2 turns a count of 2 into 2.4. Runs
    // without Monte Carlo keep their fractions.
    void roundMonteCarlo() {
        if (monteCarloRun()) roundCarryNXXF4(DG4S_, mc_.roundingStart());
    }

    // Targets are positive numbers of deaths, used negated.
    void regionTotal() {
        const double s = sumNXXF4(DG4S_);
        double T = 0;
        fnRead0(kEckstrb, &T, "@DU01SE; %.15g", 2);
        if (T < 0) message(MSG_ERROR, "@rk3prf_fmt714;", tableFileName(kEckstrb), T);
        // DG4S holds negative deaths, so the target is negated too and the factor comes out
        // positive. A sum of -1000 and T = 1200 give -1200 / -1000 = 1.2.
        const double target = -T;
        if (protLevel(1)) {
            const double P = sumNXXF4(C.BG40);
            // The rate per thousand needs a population to divide by: -1200 deaths among 100000
            // persons print as -12. With an empty C.BG40 the bare target is printed.
            if (P != 0)
                protWert(1, target * 1000 / P, "ST1000_", WT_NUMBER);
            else
                protWert(1, target, "DU01SE", WT_NUMBER);
        }
        // Without deaths there is nothing to scale, and the division below would have a zero
        // divisor.
        if (isZero(s)) return;
        const double f = target / s;
        protWert(1, f, "SFAK", WT_RATE);
        // Printed ahead of scaleNXXF4 so that the protocol also holds the unadjusted deaths.
        protNXXF4(abewLevel(), DG4S_, WT_NUMBER, "@DG4S; @rk3tod_fmt300;");
        scaleNXXF4(DG4S_, f);
        roundMonteCarlo();
        fnWrite0(kStrbfak, 1.0, f, C.JAHR);
    }

    void areaTotals() {
        const std::size_t n = static_cast<std::size_t>(C.NGZ);
        NMX1<double> DG11SE;
        // HUGE_VAL marks an area without a target, which keeps it apart from an area whose target
        // is 0.
        dimNMX1(DG11SE, n, HUGE_VAL, kDG11SE);
        fnRead1(kEckstrbg, DG11SE, WT_UNKNOWN, 2);
        for (double& e : DG11SE) {
            // The marker must be skipped before the sign change, or it would become minus
            // infinity.
            if (isUndefined(e)) continue;
            if (e < 0) message(MSG_ERROR, "@rk3prf_fmt714;", tableFileName(kEckstrbg), e);
            e = -e;
        }
        // The factor starts at 1, so an area without a target keeps its deaths. A target of -30
        // against a sum of -20 gives 1.5.
        Vec1 summe(n, 0.0), sfak(n, 1.0);
        int withoutTarget = 0;
        for (std::size_t a = 0; a < n; ++a) {
            summe[a] = sumNXXF4Gem(DG4S_, static_cast<int>(a));
            if (isUndefined(DG11SE[a]))
                ++withoutTarget;
            else
                sfak[a] = safeDiv(DG11SE[a], summe[a], 1.0);
        }
        if (withoutTarget > 0) message(MSG_HINT, "Bei %d Gebieten ohne Eckwert keine Anpassung", withoutTarget);
        const Vec1 target = targetOrOwn(DG11SE, summe);
        protPerThousand(3, target, kST1000);
        forEachNXXF4(DG4S_, [&](int a, int, int, int, double& v) { v *= sfak[static_cast<std::size_t>(a)]; });
        roundMonteCarlo();
        // The sums in summe were taken before the scaling, so the regional factor compares the
        // targets with the unadjusted deaths although DG4S has changed by now.
        fnWrite0(kStrbfak, 1.0, regionFactor(target, summe), C.JAHR);
    }

    // Adds the deaths of all areas sharing a type; they stay negative in the table.
    void sumsByType() {
        if (!protLevel(2)) return;
        NMX4 DT3S;
        dimNMX4(DT3S, C.NTYS, C.NBG, C.NGG, C.NAG, 0.0, kDT3S);
        forEachNXXF4(DG4S_, [&](int a, int b, int g, int x, double& v) {
            const int t = tys_[static_cast<std::size_t>(a)];
            if (t >= 0) DT3S[t][b][g][x] += v;
        });
        protNMX4(2, DT3S, WT_NUMBER);
    }
};

// The script of the fit: the rates from age 30 as a data block, then one fit
// per (TYS, BG, GG) printing G into fit.tmp, fitFile as gnuplot opens it
// (plotPathSingle).
void sendFitScript(std::FILE* plot, const std::string& fitFile) {
    std::string s = "$STRB <<e\n";
    // The last age group is left out of the fit: with C.NAG = 101 the block covers ages 30 to 99.
    // Column 1 is the age, followed by one column of rates per combination.
    for (int x = 30; x <= C.NAG - 2; ++x) {
        s += std::to_string(x);
        forEachCombination([&](int t, int b, int g) { s += " " + shortest(C.PR3S[t][b][g][x]); });
        s += "\n";
    }
    s += formatChecked("e\nset fit nolog quiet\ns(x)=S30*exp(G*(x-30))\nset print '%s'\n", fitFile);
    // Column 1 holds the age, so the first combination reads column 2. With NBG = 2 and NGG = 2,
    // t=0, b=1, g=0 reads column 4.
    int column = 2;
    forEachCombination([&](int t, int b, int g) {
        // S30 is fixed at the rate of age 30 and only G is fitted, starting from 0.08. Each print
        // adds one line to the print file, in the order in which sterbeFit reads them back.
        s += formatChecked("G=0.08\nS30=%s\nfit s(x) $STRB using 1:%d via G\nprint G\n",
                           shortest(C.PR3S[t][b][g][30]), column++);
    });
    std::fputs(s.c_str(), plot);
}

// One fitted G per line; false after the warning naming the combination,
// or with readError set to the error number of a failed read.
bool readFitLine(std::FILE* in, const std::string& path, int t, int b, int g, double& G, int& readError) {
    char line[256];
    errno = 0;
    if (!std::fgets(line, sizeof line, in)) {
        if (std::ferror(in)) readError = errno ? errno : EIO;
        else message(MSG_WARNING, "TYS %d, BG %d, GG %d: read %s: end of file", t + 1, b + 1, g + 1, visibleText(path));
        return false;
    }
    std::size_t len = std::strlen(line);
    if (len > 0 && line[len - 1] == '\n') line[--len] = '\0';
    G = 0;
    const auto res = std::from_chars(line, line + len, G, std::chars_format::general);
    // The number has to fill the whole line: 0.085 is accepted, while 0.085 x is refused because
    // parsing stops at the blank. In that case res.ec holds no error and the reason in the warning
    // stays empty.
    if (res.ec == std::errc() && res.ptr == line + len && len > 0) return true;
    const char* why = res.ec == std::errc::invalid_argument       ? "invalid argument"
                      : res.ec == std::errc::result_out_of_range ? "result out of range"
                                                                  : "";
    message(MSG_WARNING, "TYS %d, BG %d, GG %d: fit.tmp: %g=getd(%s) unparsed(%s) err(%d:%s)", t + 1, b + 1,
            g + 1, G, std::string(line), std::string(res.ptr), static_cast<int>(res.ec), why);
    return false;
}

}  // namespace

NMX3 sterbeFit(int keep) {
    NMX3 GK;
    const std::string path = runFolderFile("fit.tmp");
    std::string printPath;
    if (!plotPathSingle(path, &printPath)) {
        message(MSG_WARNING, "%s: gnuplot cannot be told a path that holds a line end, no fit", visibleText(path));
        return GK;
    }
    std::FILE* plot = plotOpen(getProtFile(), C.AUSGABE_PROTOKOLL, appDir(), "MRDT");
    if (!plot) {
        message(MSG_WARNING, "could not launch gnuplot");
        return GK;
    }
    sendFitScript(plot, printPath);
    // The stream to gnuplot is closed before fit.tmp is opened, because gnuplot writes that file
    // while it works through the script.
    plotClose(getProtFile(), C.AUSGABE_PROTOKOLL, plot, appDir(), "MRDT");

    const double lo = getd("MRDTmin"), hi = getd("MRDTmax");
    if (std::FILE* in = std::fopen(path.c_str(), "r")) {
        NMX3 S30, G, MRDT;
        dimNMX3(S30, C.NTYS, C.NBG, C.NGG, 0.0, kS30);
        dimNMX3(G, C.NTYS, C.NBG, C.NGG, 0.0, kGK);
        dimNMX3(MRDT, C.NTYS, C.NBG, C.NGG, 0.0, kMRDT);
        bool complete = true;
        int outside = 0, lines = 0, readError = 0;
        forEachCombination([&](int t, int b, int g) {
            // forEachCombination cannot be left early, so after a failed line the remaining calls
            // return at once. The failed line itself is still counted in lines.
            if (!complete) return;
            complete = readFitLine(in, path, t, b, g, G[t][b][g], readError);
            ++lines;
            if (!complete) return;
            S30[t][b][g] = C.PR3S[t][b][g][30];
            // The number of years of age over which the fitted rate doubles: G = 0.0866 gives
            // 0.6931 / 0.0866, about 8.
            MRDT[t][b][g] = std::log(2.0) / G[t][b][g];
            if (MRDT[t][b][g] < lo || MRDT[t][b][g] > hi) ++outside;
        });
        std::fclose(in);
        if (readError != 0) {
            // Removed before the report because an error message may throw, and the removal at the
            // end would then not be reached.
            if (keep < 2) std::remove(path.c_str());
            reportReadFault(MSG_ERROR, path, static_cast<std::uint64_t>(lines), "",
                            std::string("read error: ") + std::strerror(readError));
        }
        // A partly read fit is neither printed nor returned; GK stays empty, which is how the
        // caller can tell. G is moved out last because the protocol still needs it.
        if (complete) {
            protNMX3(2, S30, WT_RATE);
            protNMX3(2, G, WT_RATE);
            protNMX3(2, MRDT, WT_RATE);
            if (outside != 0) message(MSG_HINT, "%d MRDTs außerhalb [%g .. %g]\n", outside, lo, hi);
            GK = std::move(G);
        }
    }
    if (keep < 2) std::remove(path.c_str());
    return GK;
}

void calcSterbefaelle(NXXF4& DG4S, MonteCarlo& mc) { Sterbefaelle(DG4S, mc).run(); }
