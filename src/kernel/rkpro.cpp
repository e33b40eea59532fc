// The forecast run: header, parameter protocol, period loop, closing section.
#include "kernel/rkpro.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>

#include "base/numfmt.h"
#include "base/os.h"
#include "base/text.h"
#include "base/visible.h"
#include "data/fnopen.h"
#include "data/fntable.h"
#include "data/fnwrite.h"
#include "kernel/births.h"
#include "kernel/endrun.h"
#include "kernel/montecarlo.h"
#include "kernel/protparam.h"
#include "kernel/rkini.h"
#include "kernel/rkode.h"
#include "kernel/rkpag.h"
#include "kernel/vorcor.h"
#include "model/arena.h"
#include "model/modell.h"
#include "model/options.h"
#include "model/switches.h"
#include "report/dict.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"

void protRunHeader() {
    if (const char* server = os::getenv("SERVER_SOFTWARE")) protLine(1, "Server Software: %s", visibleText(server));
    if (protLevel(3)) {
        protRaw("<pre>\n");
        if (std::FILE* f = getProtFile()) os::systemReport(f);
        protRaw("</pre>\n");
    }
    protLine(0, "%s", os::timeStamp());
    protLine(0, "@rk0pro_forecast; %s", visibleText(C.datenVerzeichnis + C.version));
}

int labelJahresabschnitt(int p) {
    const int m = C.monate;
    if (m == 12 || m <= 0) return p;
    const int s = 12 / m;
    const int start = C.STARTJAHR;
    // The period before the start needs its own case, because d would be -1 and the formula below
    // would give 202000. With C.monate = 3 and STARTJAHR = 2020, s is 4: period 2019 becomes
    // 201904, 2020 becomes 202001, and 2025 (d = 5) becomes 202102.
    if (p == start - 1) return p * 100 + s;
    const int d = p - start;
    return (d / s + start) * 100 + d % s + 1;
}

std::string stichtagText(int year) { return "31.12." + std::to_string(year) + " 24:00"; }

void protBevSumme(int period, double sum) {
    // Whole totals print without decimals, others with two, so fractional persons of a run stay
    // visible.
    const std::string total = Pic::Get(sum, sum == std::floor(sum) ? 0 : 2);
    if (C.monate != 12)
        protLine(0, "Summe der Bevölkerung am Ende des Jahresabschnitts %d ist %s", period, total);
    else
        protLine(0, "@rk0jhr_sum; @referenceDate; %s @is; %s", stichtagText(period), total);
}

void writePopulationFile(const NXXF4& population, int label) {
    fnWrite4(38, 1.0, population, label);
    // Notes the period counter C.JAHR, not label; the two differ when a period is shorter than
    // twelve months.
    if (fnKind(38) == FN_PER_YEAR) C.gemWritten = C.JAHR;
}

void clearPeriodArrays() {
    // C.sparseFlows tells which form holds the flow rates. The swap gives the memory back, which
    // clear() would not. Entries kept beside a full matrix stay here until loadDR4FB clears them.
    if (C.sparseFlows) std::vector<StromSatz>().swap(C.DR4FBs);
    else releaseNMX(C.DR4FB);
    // Forgotten, not cleared: RK::PAG has already cleared this storage through BG41, which shares
    // it.
    forgetNXXF4(C.BG40);
    if (methodeD() != 0 || methodeE() != 0) clearNXXF4(C.BG40B);
    else forgetNXXF4(C.BG40B);
    releaseNMX(C.BR21E);
    releaseNMX(C.BR0A);
    releaseNMX(C.BR0N);
    releaseNMX(C.MR0Z);
    releaseNMX(C.BR21);
    releaseNMX(C.BR21WS);
    releaseNMX(C.DR2WBGv);
    releaseNMX(C.DR2WBGn);
    releaseNMX(C.PR4WBGzs);
    releaseNMX(C.DR3ZAQ);
    releaseNMX(C.DR3ZAR);
    releaseNMX(C.DR3IAN);
    releaseNMX(C.DR4WA);
    releaseNMX(C.PR4WA);
    releaseNMX(C.DR3ZAN);
    releaseNMX(C.BG21E);
    releaseNMX(C.BR30);
    releaseNMX(C.BR30B);
    releaseNMX(C.BR3R);
    releaseNMX(C.DR3IBN);
    releaseNMX(C.DR3IBR);
    releaseNMX(C.DR3OBN);
    releaseNMX(C.DR3OBR);
    releaseNMX(C.DR3OAR);
    releaseNMX(C.DR3WA);
    releaseNMX(C.DR4ZA);
    releaseNMX(C.DR2ZA);
    clearNXXF4(C.BG40DSG);
    releaseNMX(C.PR3S);
    releaseNMX(C.DR3S);
    releaseNMX(C.QR3ZA);
    releaseNMX(C.QR4ZA);
}

namespace {

// Dictionary self-test ("$DDTEST").
void dictionaryTest() {
    if (optionInt("$DDTEST", 0) == 0) return;
    char expanded[256];
    DD::expKey(expanded, sizeof expanded, "(@zz1;)");
    protRaw("<pre>%s = DD::expKey((@zz1;))\n", expanded);
    const char* u = DD::getKey("umlaut");
    protRaw("%s = utf2ascii(%s)</pre>\n", utf2ascii(u), u);
}

// The Monte-Carlo settings, read once here; the start period keeps them.
std::unique_ptr<MonteCarlo> buildEngine() {
    C.monteCarloSeed = truncToInt(optionDouble("$MONTE_CARLO", 0));
    // The defaults come first because $ZOMBIE and $RANDOMLIMIT are read for a Monte-Carlo run
    // only; a deterministic run keeps 0 and 100.
    C.zombieFlag = 0;
    C.randomLimit = 100;
    if (monteCarloRun()) {
        C.zombieFlag = optionInt("$ZOMBIE", 0);
        C.randomLimit = optionInt("$RANDOMLIMIT", 100);
    }
    // Built for deterministic runs too, since RKINI and RK::PAG take the engine by reference.
    auto engine = std::make_unique<MonteCarlo>(static_cast<unsigned>(C.monteCarloSeed),
                                               static_cast<unsigned>(C.randomLimit));
    if (monteCarloRun()) {
        protLine(1, "@monte_carlo;", C.monteCarloSeed);
        // A drawn seed is the only way to replay the run: on the console too.
        protLine(C.monteCarloSeed == 1 ? 0 : 1, "@monte_carlo_seed;", engine->seed());
        protLine(1, "%s", DD::getKey(C.zombieFlag ? "zombie1" : "zombie0"));
        protLine(1, "Schwelle %d - Ratenformel", C.randomLimit);
        C.mbfFactor = multipleBirthFactor();
        protLine(1, "@MBF;", C.mbfFactor);
    } else {
        protLine(1, "@deterministic;");
    }
    return engine;
}

// The flow file of a run that stops before cleanUpPrognose closes it: closed
// as it stands, unsplit, so no failed run keeps its descriptor.
class FlowFileGuard {
public:
    explicit FlowFileGuard(Vorcor* kernel) : kernel_(kernel) {}
    FlowFileGuard(const FlowFileGuard&) = delete;
    FlowFileGuard& operator=(const FlowFileGuard&) = delete;
    ~FlowFileGuard() {
        // The guard keeps the kernel and looks up gstrom only here, so it also covers a file
        // opened after the guard was made. A null pointer means there is nothing left to close.
        if (!kernel_->gstrom) return;
        std::fclose(kernel_->gstrom);
        kernel_->gstrom = nullptr;
    }

private:
    Vorcor* kernel_;
};

void runPeriods(Vorcor* kernel) {
    // Destruction runs in reverse order: the arena scope ends first, then the flow file is closed,
    // and the arena itself goes last, also when a period throws.
    StorageArena arena;  // the storages of the periods, reset at every year end
    FlowFileGuard flowFile(kernel);
    ArenaScope useArena(arena);
    protRunHeader();
    protParameter();
    dictionaryTest();
    fnInitTable();
    fnForgetRunFiles();  // this run begins its result files anew
    // A nonzero $ODE replaces the period loop. This return skips the engine and cleanUpPrognose,
    // but RKPRO still goes on to the time series and the closing section.
    if (int ode = optionInt("$ODE", 0)) {
        RKODE(ode);
        return;
    }
    requireInternalMigration();
    warnUnusedModules();
    std::unique_ptr<MonteCarlo> engine = buildEngine();
    traceInit("VORCOR");
    TraceScope run("RKPRO");
    setProtFlush(optionInt("$FLUSH", 0));
    // Only a hint: the loop then makes no pass, and cleanUpPrognose still runs.
    if (C.ENDJAHR < C.STARTJAHR) message(MSG_HINT, "@emptyForecast;", C.STARTJAHR, C.ENDJAHR);
    // The counter is the global C.JAHR, which other functions read as the current period. It
    // counts periods, not calendar years: with C.monate = 3, the values 2020 to 2027 cover two
    // years.
    for (C.JAHR = C.STARTJAHR; C.JAHR <= C.ENDJAHR; ++C.JAHR) {
        TraceScope period(C.JAHR);
        protHeading(2, strprintf("%d", C.JAHR).c_str(), "@run; @rk0pro_forecast; %d", labelJahresabschnitt(C.JAHR));
        RKINI(kernel, *engine);
        RK::PAG(*engine, kernel);
        // Must come before arena.yearEnd(), or arrays would still name storage that the arena has
        // reset.
        clearPeriodArrays();
        if (C.JAHR < C.ENDJAHR) releaseAreaTable();  // the last stays for the flow split
        arena.yearEnd();
    }
    cleanUpPrognose(kernel);
}

// What reached the top of the run; an error already reported throws an empty text.
void reportCaught(std::exception_ptr caught) {
    try {
        std::rethrow_exception(caught);
    } catch (const std::exception& e) {
        // The empty text marks an error already reported, so it is not reported twice; the trace
        // is reset in both cases.
        if (e.what()[0]) {
            // Throwing is switched off first, so that reporting the error does not throw again out
            // of this handler.
            setThrowOnError(0);
            message(MSG_ERROR, "@exit;: %s", e.what());
        }
        traceReset();
    } catch (...) {
        setThrowOnError(0);
        message(MSG_ERROR, "@exit;");
    }
}

void closingSection(Vorcor* kernel, Stopwatch& clock) {
    stopwatchLap(clock);
    protHeading(2, "@end;", "@end; @rk0pro_forecast;");
    protLine(0, "@rk0pro_end;", messageCount(MSG_HINT), messageCount(MSG_WARNING), messageCount(MSG_ERROR),
             Pic::Get(stopwatchSeconds(clock), 3), "");
    closeProtPage();
    if (callbackFlag) kernel->runCallback("CALLBACK2");
    if (os::isDebuggerPresent()) kernel->showProtocol();
}

}  // namespace

// The result starts at 0 and can only rise to 1: a failed run, a failed join of the series or a
// failed closing section sets it, and no later step takes it back.
int RKPRO(Vorcor* kernel) {
    Stopwatch clock;
    stopwatchLap(clock);
    int result = 0;
    try {
        runPeriods(kernel);
    } catch (...) {
        reportCaught(std::current_exception());
        result = 1;
    }
    // A period that failed leaves its area table: the series never reads one.
    releaseAreaTable();
    // Before the closing section, whose end line counts a failed series.
    if (kernel->joinTimeSeries(true, result != 0) != 0) result = 1;
    // The closing section has its own handler because it runs outside the first try block. Its
    // errors go to stderr, as the protocol page may already be closed by then.
    if (C.RUNFORECAST == 1) {
        try {
            closingSection(kernel, clock);
        } catch (const std::exception& e) {
            if (e.what()[0]) std::fprintf(stderr, "vorcor: %s\n", visibleText(e.what()).c_str());
            result = 1;
        }
    }
    // Reached with or without a closing section, so the protocol file is also closed after a
    // failed run.
    if (protIsOpen()) closeProtFile();
    return result;
}
