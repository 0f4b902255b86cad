/*
 * Turns the development server's arguments into options, a starting account list and an optional
 * fault setting. parse works in two passes. First it collects each known flag's value, given as
 * --flag=value or as the next argument, into a map where a repeated flag keeps its last value.
 * Then it validates and converts those values, stopping at the first problem with a message in
 * error. Defaults are set before the map is read, so given values only override them, and usage
 * returns the option summary.
 */
#include "tools/devserver/CommandLine.h"

#include "platform/Folders.h"
#include "tools/devserver/AccountBook.h"
#include "tools/devserver/FaultSwitch.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

// Succeeds only when from_chars consumes the whole text and the value fits T: "80x" fails on the
// trailing character, and an out-of-range number fails on the error code.
template <typename T> bool number(const std::string& text, T& out) {
    const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), out);
    return code == std::errc() && end == text.data() + text.size();
}

// stod throws when there are no digits or the value is out of range, and the catch turns that into
// false. The length check rejects trailing text such as "0.5x".
bool fraction(const std::string& text, double& out) {
    try {
        std::size_t used = 0;
        out = std::stod(text, &used);
        return used == text.size();
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

std::string CommandLine::usage() {
    return "usage: moxtrel-devserver [options]\n"
           "  --port N               port on 127.0.0.1 (default 8780; 0: any free port)\n"
           "  --storage DIR          where uploads/ and s3/ are kept\n"
           "                         (default $XDG_DATA_HOME/moxtrel-devserver)\n"
           "  --log FILE             one JSON line per request (default DIR/requests.log)\n"
           "  --no-log               write no log file\n"
           "  --accounts FILE        the accounts (JSON); without it, one demo account\n"
           "  --demo-email E         the demo account's e-mail (default demo@moxtrel.test)\n"
           "  --demo-password P      the demo account's password (default moxtrel-demo)\n"
           "  --bucket-path PATH     the S3 bucket path, \"/\" name \"/\" (default /moxtrel-shots/)\n"
           "  --s3-access-key-id ID  the S3 key id the signatures are checked with\n"
           "  --s3-secret-key KEY    the S3 secret key the signatures are checked with\n"
           "                         (or MOXTREL_S3_SECRET_KEY in the environment)\n"
           "  --max-body BYTES       larger request bodies get 413 (default 67108864)\n"
           "  --fault KIND           500, 500-phrases, bad-etag, opaque-etag, refuse, close, stall, dead or "
           "garbage\n"
           "                         (500-phrases: a 500 whose body quotes \"HTTP/1.1 200 OK\" and\n"
           "                         \"successfully uploaded to\"; bad-etag: a 200 whose ETag is not\n"
           "                         the MD5 of the body, nothing stored)\n"
           "  --fault-count N        only for the next N requests it hits\n"
           "  --fault-fraction F     only for this share of requests (0 < F <= 1)\n"
           "  --fault-prefix PATH    only for targets that start with PATH\n"
           "  --fault-stall-ms MS    how long a stall waits (default 1000)\n"
           "While it runs, POST {\"kind\":...} to /_devserver/faults changes the fault switch.\n";
}

CommandLine::Parsed CommandLine::parse(int argc, const char* const* argv) {
    Parsed parsed;
    parsed.options.port = 8780;
    // The default storage folder, which the default log path also uses unless --storage replaces
    // it.
    parsed.options.storageDir = platform::userDataFolder() + "/moxtrel-devserver";
    std::map<std::string, std::string> values;
    bool noLog = false;
    // The flags that take a value; any flag other than these, --help, -h and --no-log is unknown.
    static const std::vector<std::string> withValue = {
        "--port",           "--storage",       "--log",           "--accounts",
        "--demo-email",     "--demo-password", "--bucket-path",   "--s3-access-key-id",
        "--s3-secret-key",  "--max-body",      "--fault",         "--fault-count",
        "--fault-fraction", "--fault-prefix",  "--fault-stall-ms"};
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        std::string value;
        bool hasValue = false;
        // Splits at the first '=' only, so "--fault-prefix=/a=b" gives the value "/a=b".
        if (const auto equals = flag.find('='); equals != std::string::npos) {
            value = flag.substr(equals + 1);
            flag.resize(equals);
            hasValue = true;
        }
        // Checked as the arguments are met: an unknown option or missing value before --help is
        // reported instead, while anything after it is never looked at.
        if (flag == "--help" || flag == "-h") {
            parsed.help = true;
            return parsed;
        }
        // The part after '=' was already cut off, so "--no-log=x" also counts as --no-log.
        if (flag == "--no-log") {
            noLog = true;
            continue;
        }
        if (std::find(withValue.begin(), withValue.end(), flag) == withValue.end()) {
            parsed.error = "unknown option " + flag;
            return parsed;
        }
        if (!hasValue) {
            if (i + 1 >= argc) {
                parsed.error = flag + " needs a value";
                return parsed;
            }
            // The next argument is taken as it is, even when it starts with "--".
            value = argv[++i];
        }
        // A repeated flag overwrites the earlier value, so the last one counts.
        values[flag] = value;
    }

    // Returns Parsed by value, so each return of fail hands back the error together with the
    // options filled so far.
    auto fail = [&](const std::string& message) {
        parsed.error = message;
        return parsed;
    };
    DevServerOptions& options = parsed.options;
    if (values.count("--port") && !number(values["--port"], options.port))
        return fail("--port wants a number from 0 to 65535");
    if (values.count("--storage"))
        options.storageDir = values["--storage"];
    // --no-log beats --log; without either, the log goes into the final storage folder, so
    // --storage /tmp/s gives /tmp/s/requests.log.
    options.logFile = noLog                   ? std::string()
                      : values.count("--log") ? values["--log"]
                                              : options.storageDir + "/requests.log";
    if (values.count("--bucket-path")) {
        options.bucketPath = values["--bucket-path"];
        // At least three characters, so that a name sits between the slashes: "/b/" passes, while
        // "//" and "b/" fail.
        if (options.bucketPath.size() < 3 || options.bucketPath.front() != '/' ||
            options.bucketPath.back() != '/')
            return fail("--bucket-path wants \"/\", a bucket name and \"/\"");
    }
    if (values.count("--s3-access-key-id"))
        options.s3AccessKeyId = values["--s3-access-key-id"];
    // The environment keeps the secret out of the process list; the flag wins.
    if (const char* secret = std::getenv("MOXTREL_S3_SECRET_KEY"); secret && *secret)
        options.s3SecretKey = secret;
    if (values.count("--s3-secret-key"))
        options.s3SecretKey = values["--s3-secret-key"];
    // Parsing fails unless both values are non-empty once the defaults, the environment and the
    // flags have been applied.
    if (options.s3AccessKeyId.empty() || options.s3SecretKey.empty())
        return fail("the S3 key id and secret key must not be empty");
    if (values.count("--max-body") && !number(values["--max-body"], options.maxBodyBytes))
        return fail("--max-body wants a number of bytes");
    // The demo e-mail and password are read before the accounts so the demo account built below
    // uses them; with --accounts they have no effect.
    if (values.count("--demo-email"))
        parsed.demoEmail = values["--demo-email"];
    if (values.count("--demo-password"))
        parsed.demoPassword = values["--demo-password"];
    if (values.count("--accounts")) {
        std::string error;
        auto accounts = AccountBook::loadFile(values["--accounts"], error);
        if (!accounts)
            return fail(error);
        options.accounts = std::move(*accounts);
        // This is the only place usesDemoAccount is cleared, because accounts loaded from a file
        // replace the demo account entirely.
        parsed.usesDemoAccount = false;
    } else {
        options.accounts = {devDemoAccount(parsed.demoEmail, parsed.demoPassword)};
    }

    if (values.count("--fault")) {
        DevFault fault;
        // The fault sub-options are read only inside this branch, so --fault-count and the others
        // are ignored without --fault.
        const auto kind = FaultSwitch::kindFromName(values["--fault"]);
        if (!kind)
            return fail("--fault wants 500, 500-phrases, bad-etag, opaque-etag, refuse, close, stall, dead "
                        "or garbage");
        fault.kind = *kind;
        // Stalls last 1000 ms when --fault-stall-ms is absent; 0 is accepted.
        int stallMs = 1000;
        if (values.count("--fault-count") &&
            (!number(values["--fault-count"], fault.count) || fault.count < 1))
            return fail("--fault-count wants a number above 0");
        // For example, 0.25 and 1 pass, while 0 and 1.5 fail.
        if (values.count("--fault-fraction") && (!fraction(values["--fault-fraction"], fault.fraction) ||
                                                 fault.fraction <= 0 || fault.fraction > 1))
            return fail("--fault-fraction wants a number above 0 and at most 1");
        if (values.count("--fault-stall-ms") && (!number(values["--fault-stall-ms"], stallMs) || stallMs < 0))
            return fail("--fault-stall-ms wants a number of milliseconds");
        fault.stall = std::chrono::milliseconds(stallMs);
        fault.pathPrefix = values.count("--fault-prefix") ? values["--fault-prefix"] : std::string();
        parsed.fault = fault;
    }
    return parsed;
}
