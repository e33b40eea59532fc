#include "kernel/rkpro.h"

#include <exception>
#include <stdexcept>
#include <typeinfo>

#include "base/numfmt.h"
#include "base/os.h"
#include "kernel/protparam.h"
#include "kernel/vorcor.h"
#include "model/modell.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"

void protRunHeader() {
    if (const char* server = os::getenv("SERVER_SOFTWARE")) protLine(1, "Server Software: %s", server);
    if (protLevel(3)) {
        protRaw("<pre>\n");
        if (std::FILE* f = getProtFile()) os::systemReport(f);
        protRaw("</pre>\n");
    }
    protLine(0, "%s", os::timeStamp());
    protLine(0, "@rk0pro_forecast; %s", C.datenVerzeichnis + C.version);
}

namespace {

// Steps of the run that errors unwind; the caller turns them into result 1.
void runGuarded() {
    protRunHeader();
    protParameter();
    message(MSG_ERROR, "the forecast run is not built yet");
}

// Reports what reached the top of the run; errors already reported throw an empty text.
void reportCaught(std::exception_ptr caught) {
    try {
        std::rethrow_exception(caught);
    } catch (const std::exception& e) {
        if (e.what()[0]) {
            setThrowOnError(0);
            message(MSG_ERROR, "@exit;: %s", e.what());
        }
        traceReset();
    } catch (...) {
        setThrowOnError(0);
        message(MSG_ERROR, "@exit;");
    }
}

}  // namespace

int RKPRO(Vorcor* kernel) {
    Stopwatch clock;
    stopwatchLap(clock);
    int result = 0;
    try {
        runGuarded();
    } catch (...) {
        reportCaught(std::current_exception());
        result = 1;
    }
    if (C.RUNFORECAST == 1) {
        stopwatchLap(clock);
        protHeading(2, "@end;", "@end; @rk0pro_forecast;");
        protLine(0, "@rk0pro_end;", messageCount(MSG_HINT), messageCount(MSG_WARNING), messageCount(MSG_ERROR),
                 Pic::Get(stopwatchSeconds(clock), 3), "");
        closeProtFile();
        if (callbackFlag) kernel->runCallback("CALLBACK2");
        if (os::isDebuggerPresent()) kernel->showProtocol();
    }
    return result;
}
