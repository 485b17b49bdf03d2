#include "driver/redirect_hop.h"

#include <cstdio>

#include "driver/proxy_choice.h"
#include "driver/server_text.h"
#include "platform/tls.h"

Step openHop(RunState& run, const Estring& next, std::unique_ptr<URL>& hop) {
    printServerLine("Redirected to ", next);
    run.requestUrl = next;
    run.requestProxy = run.proxyArgument;
    if (!run.proxyGiven) {
        const ProxyChoice choice = chooseProxy(next, run.proxyEnvironment);
        run.requestProxy = choice.proxy;
        if (choice.variable != nullptr) {
            const Estring prefix = Estring("Proxy from ") + choice.variable + ": ";
            printServerLine(prefix.text, proxyDisplayText(choice.proxy));
        }
    }
    // The connection before this one is done with: its redirect's body is
    // never read. It stays the run's connection until the next is built.
    run.connectionUrl->close();
    run.response = ResponseFields();
    if (!platform::tls_supported() && URL::isTlsScheme(URL::schemeOf(next))) {
        puts("Error: https is not supported by this build");
        return Step::kFailed;
    }
    if (URL::isTlsScheme(URL::schemeOf(run.requestProxy))) {
        puts("Error: https proxies are not supported");
        return Step::kFailed;
    }
    if (!URL::hasValidHost(run.requestProxy)) {
        puts("Error: invalid URL");
        return Step::kFailed;
    }
    if (!URL::hasValidPort(run.requestProxy)) {
        puts("Error: invalid port in URL");
        return Step::kFailed;
    }
    std::unique_ptr<URL> connection(
        new URL(run.requestProxy.length() != 0 ? run.requestProxy : next, URL::Lookup::kNow,
                run.idleLimit));
    run.connectionUrl = connection.get();
    hop = std::move(connection);
    return hop->resolveFailed ? Step::kFailed : Step::kDone;
}
