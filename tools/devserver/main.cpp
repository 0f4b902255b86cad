/*
 * Parses the command line, starts the development server, prints its port and settings, then
 * sleeps until an ending signal and stops the server. Ending signals are blocked before the server
 * exists, so every thread it starts inherits the mask and only the sigwait here receives them.
 */
#include "tools/devserver/CommandLine.h"
#include "tools/devserver/DevServer.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>

int main(int argc, char** argv) {
    const CommandLine::Parsed parsed = CommandLine::parse(argc, argv);
    // Help wins over a parse error and exits with 0.
    if (parsed.help) {
        std::fputs(CommandLine::usage().c_str(), stdout);
        return 0;
    }
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "moxtrel-devserver: %s\n%s", parsed.error.c_str(), CommandLine::usage().c_str());
        return 2;
    }

    // The signals that end the server go to sigwait below, never to a server thread.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGTERM);
    sigaddset(&endSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
    // A write to a closed connection then fails with an error instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);

    DevServer server(parsed.options);
    if (parsed.fault)
        server.setFault(*parsed.fault);
    const unsigned port = server.start();
    // A port of 0 means start failed; error() gives the reason.
    if (port == 0) {
        std::fprintf(stderr, "moxtrel-devserver: %s\n", server.error().c_str());
        return 1;
    }
    // The first line is the port alone, for scripts that start it with --port 0.
    std::printf("%u\n", port);
    if (parsed.usesDemoAccount)
        std::printf("demo account: %s password %s\n", parsed.demoEmail.c_str(), parsed.demoPassword.c_str());
    else
        std::printf("accounts: %zu\n", parsed.options.accounts.size());
    std::printf(
        "web base URL %s | S3 endpoint %s | bucket path %s | access key id %s | storage %s | log %s\n",
        server.baseUrl().c_str(), server.s3Endpoint().c_str(), parsed.options.bucketPath.c_str(),
        parsed.options.s3AccessKeyId.c_str(), parsed.options.storageDir.c_str(),
        parsed.options.logFile.empty() ? "none" : parsed.options.logFile.c_str());
    // Stdout may be a pipe and fully buffered: without this, a script would not see the port while
    // the process waits.
    std::fflush(stdout);

    int received = 0;
    // Which of the three signals arrived is not used; each one leads to the same stop.
    sigwait(&endSignals, &received);
    server.stop();
    return 0;
}
