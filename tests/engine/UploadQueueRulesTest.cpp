/*
 * Tests the upload queue's decisions without any network. A scripted driver gives each look at a
 * file a canned answer and reports it back through the queue's delivered, gone, leaveForNextPass,
 * drop, keepOut and failed calls. Each decision becomes one step of a comma-joined trace, and the
 * tests compare whole traces with the expected strings. Every wait ends at once through waitEnded,
 * and the clock moves only by the minutes given per look, so the hour-long refusal rule is reached
 * in test time.
 */
#include "engine/UploadQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

// What the engine finds or hears for one look at a file.
struct Answer {
    // kSeen is indexed by this enum, so the two must stay in the same order. Refused and Failing
    // read as empty there because the trace appends their status instead.
    enum What { Ok, Refused, Failing, Gone, NotNow, Never, Stuck } what;
    int status = 0;
};
// How each answer reads in a trace; a failure reads as its status.
const char* const kSeen[] = {"ok", "", "", "gone", "not now", "set aside", "kept out"};
const Answer ok{Answer::Ok};
const Answer gone{Answer::Gone};
const Answer notNow{Answer::NotNow};
const Answer never{Answer::Never};
const Answer stuck{Answer::Stuck}; // can never be sent, nor moved into "fail"
Answer refused(int status) {
    return {Answer::Refused, status};
}
Answer failing(int status) {
    return {Answer::Failing, status};
}

std::vector<Answer> times(int n, Answer answer) {
    return std::vector<Answer>(n, answer);
}
// Joins scripts so one file can change its answer over time, as in times(3, refused(403)) +
// times(3, refused(429)).
std::vector<Answer> operator+(std::vector<Answer> a, const std::vector<Answer>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A refusal as the service's reply reads: a status line of that status, or no status at all.
UploadReply refusalWith(int status) {
    // A status of 0 builds a reply with no status line at all; failing(0) and the {0, false} row
    // of the status test use it.
    return UploadReply::read(status ? "HTTP/1.1 " + std::to_string(status) +
                                          " Status\r\nContent-Length: 0\r\n\r\n"
                                    : std::string("no status"),
                             UploadReply::Transfer{});
}

// Drives the queue as the engine does: the folder is listed whenever the queue
// asks, each look at a file gets the next answer scripted for it (the last one
// repeats), and every wait ends at once. Each look moves the wall clock on by
// the given minutes. One step of the trace per decision.
std::string trace(std::vector<std::string> folder, const std::map<std::string, std::vector<Answer>>& script,
                  std::size_t steps, int minutesPerLook = 0) {
    UploadQueue queue;
    UploadQueue::TimePoint now{};
    std::map<std::string, std::size_t> looks;
    std::vector<std::string> out;
    while (out.size() < steps) {
        // The queue may ask for a fresh listing before it decides. The folder it gets already
        // lacks files erased after earlier answers.
        if (queue.wantsListing())
            queue.take(folder);
        const UploadQueue::Next next = queue.next();
        if (next.step == UploadQueue::Step::Nothing) {
            out.push_back("done");
            break;
        }
        // An explicit List step is recorded as "list" and answered with the folder as it stands
        // now.
        if (next.step == UploadQueue::Step::List) {
            out.push_back("list");
            queue.take(folder);
            continue;
        }
        if (next.step == UploadQueue::Step::Wait) {
            // The wait is shown with the retryDelay in force when it starts, which is how the
            // doubling 1, 2, 4, 8 shows up in the traces.
            out.push_back("wait" + std::to_string(queue.retryDelay));
            queue.waitEnded();
            continue;
        }
        const std::string& path = next.path;
        // The clock moves before the answer, so with 10 minutes per look the third look already
        // happens 30 minutes after the start.
        now += std::chrono::minutes(minutesPerLook);
        const std::vector<Answer>& answers = script.at(path);
        // The post-increment counts looks per file, and min keeps the last answer repeating: with
        // {failing(500), failing(0), ok}, the third and every later look is ok.
        const Answer answer = answers[std::min(looks[path]++, answers.size() - 1)];
        // What the engine did about the file, and what it saw.
        std::string step = path + " " + kSeen[answer.what];
        if (answer.what == Answer::Ok)
            queue.delivered(path);
        else if (answer.what == Answer::Gone)
            queue.gone(path);
        else if (answer.what == Answer::NotNow)
            queue.leaveForNextPass(path);
        else if (answer.what == Answer::Never || answer.what == Answer::Stuck)
            queue.drop(path);
        // A stuck file is both dropped and kept out. It stays in the folder, and keepOut is what
        // keeps the next listing from queueing it again.
        if (answer.what == Answer::Stuck)
            queue.keepOut(path);
        // Only these answers remove the file from the folder. NotNow, Stuck and plain failures
        // leave it there for later listings.
        bool left = answer.what == Answer::Ok || answer.what == Answer::Gone || answer.what == Answer::Never;
        if (answer.what == Answer::Refused || answer.what == Answer::Failing) {
            UploadReply reply = refusalWith(answer.status);
            // Marking the reply ServiceFailing makes the queue wait after each failure and skip
            // the three-in-a-row count, as the rows with wait1 and wait2 after single failures
            // show.
            if (answer.what == Answer::Failing) {
                reply.verdict = UploadReply::Verdict::ServiceFailing;
                reply.status = answer.status;
            }
            const UploadQueue::Failure failure = queue.failed(path, reply, now);
            step += std::to_string(answer.status);
            if (failure.what == UploadQueue::AfterFailure::NextPass)
                step += " later";
            // A file set aside leaves the folder like a delivered one. The queue must also report
            // back the status that caused it.
            if (failure.what == UploadQueue::AfterFailure::SetAside) {
                EXPECT_EQ(failure.status, answer.status);
                step += " set aside";
                left = true;
            }
            // A wait asked for after a failure is recorded on the same step and ended at once, so
            // the next step is the queue's next decision.
            if (failure.wait) {
                step += " wait" + std::to_string(queue.retryDelay);
                queue.waitEnded();
            }
        }
        if (left)
            std::erase(folder, path);
        out.push_back(step);
    }
    std::string joined;
    for (const std::string& s : out)
        joined += (joined.empty() ? "" : ", ") + s;
    return joined;
}

// The step count is taken from the expected string, so the trace stops exactly where the
// expectation ends. A trailing "done" counts as one step.
std::size_t stepsOf(const std::string& expected) {
    return static_cast<std::size_t>(std::count(expected.begin(), expected.end(), ',')) + 1;
}

TEST(UploadQueueRules, EachRuleAsTheQueueDecidesIt) {
    const struct {
        const char* what;
        std::vector<std::string> folder;
        std::map<std::string, std::vector<Answer>> script;
        std::string expected;
        int minutesPerLook = 0;
    } rows[] = {
        {"three failures in a row leave a file for the next pass; the files behind it go",
         {"a", "b"},
         {{"a", {refused(200)}}, {"b", {ok}}},
         "a 200, a 200, a 200 later, b ok, list, a 200, a 200, a 200 later, wait1, a 200"},
        {"a pass in which nothing is delivered ends in a wait, twice as long each time",
         {"a"},
         {{"a", {refused(200)}}},
         "a 200, a 200, a 200 later, wait1, a 200, a 200, a 200 later, wait2, "
         "a 200, a 200, a 200 later, wait4"},
        {"a failing service is given a wait after each failure; a delivery ends the waits",
         {"a", "b"},
         {{"a", {failing(500), failing(0), ok}}, {"b", {failing(503), ok}}},
         "a 500 wait1, a 0 wait2, a ok, b 503 wait1, b ok, done"},
        {"a lasting refusal in three passes over an hour sets the file aside; the rest go",
         {"a", "b"},
         {{"a", {refused(403)}}, {"b", {ok}}},
         "a 403, a 403, a 403 later, b ok, list, a 403, a 403, a 403 later, wait1, "
         "a 403, a 403, a 403 set aside, done",
         10},
        {"refusals in a burst of seconds set nothing aside, however many passes",
         {"a"},
         {{"a", {refused(403)}}},
         "a 403, a 403, a 403 later, wait1, a 403, a 403, a 403 later, wait2, "
         "a 403, a 403, a 403 later, wait4, a 403, a 403, a 403 later, wait8"},
        {"once the refusals have lasted the hour, the next pass that ends in one sets the file aside",
         {"a"},
         {{"a", {refused(403)}}},
         "a 403, a 403, a 403 later, wait1, a 403, a 403, a 403 later, wait2, "
         "a 403, a 403, a 403 later, wait4, a 403, a 403, a 403 set aside, done",
         6},
        {"a pass without a lasting refusal does not count towards the three",
         {"a"},
         {{"a", times(3, refused(403)) + times(3, refused(429)) + times(6, refused(403))}},
         "a 403, a 403, a 403 later, wait1, a 429, a 429, a 429 later, wait2, "
         "a 403, a 403, a 403 later, wait4, a 403, a 403, a 403 set aside, done",
         10},
        {"a delivery to the web API does not shorten S3's waits",
         {"a", "b.txt"},
         {{"a", {failing(500)}}, {"b.txt", {ok}}},
         "a 500 wait1, a 500 wait2, a 500 later wait4, b.txt ok, list, a 500 wait8"},
        {"nor does a delivery to S3 shorten the web API's",
         {"a.txt", "b"},
         {{"a.txt", {failing(500)}}, {"b", {ok}}},
         "a.txt 500 wait1, a.txt 500 wait2, a.txt 500 later wait4, b ok, list, a.txt 500 wait8"},
        {"a file gone is dropped",
         {"a", "b"},
         {{"a", {refused(200), gone}}, {"b", {ok}}},
         "a 200, a gone, b ok, done"},
        {"what can never be sent is set aside, and kept out of the listing when it cannot be moved",
         {"a", "b", "c"},
         {{"a", {never}}, {"b", {stuck}}, {"c", {ok}}},
         "a set aside, b kept out, c ok, done"},
        {"the sorted listing is the pass; a file that cannot be looked at now waits for the next",
         {"c", "b", "a"},
         {{"a", {notNow, ok}}, {"b", {ok}}, {"c", {ok}}},
         "a not now, b ok, c ok, list, a ok, done"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(trace(row.folder, row.script, stepsOf(row.expected), row.minutesPerLook), row.expected);
    }
}

// Only a 4xx that will not change sets a file aside: never a timeout or a
// rate limit, nor a refusal without a status.
TEST(UploadQueueRules, WhichRefusalsLastAnHour) {
    const struct {
        int status;
        bool setAside;
    } rows[] = {{400, true},  {403, true},  {404, true},  {499, true},
                {408, false}, {429, false}, {200, false}, {0, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        // Twenty steps at 10 minutes per look make about five passes of three looks, roughly 150
        // minutes. That is long enough for a lasting refusal to reach "set aside".
        const std::string steps = trace({"a"}, {{"a", {refused(row.status)}}}, 20, 10);
        EXPECT_EQ(steps.find("set aside") != std::string::npos, row.setAside) << steps;
    }
}

// The count of files that wait leaves out those kept out of the queue.
TEST(UploadQueueRules, TheFilesThatWaitAreThoseTheQueueCanSend) {
    UploadQueue queue;
    // take returns how many of the listed names the queue will send.
    EXPECT_EQ(queue.take({"a", "b", "c"}), 3);
    queue.drop("b");
    queue.keepOut("b");
    // "b" was dropped and kept out, so the same listing now yields only two files.
    EXPECT_EQ(queue.take({"a", "b", "c"}), 2);
    // "d" was never listed, yet it still counts as waiting: only kept-out names are left out, so
    // three of the four count.
    EXPECT_EQ(queue.waitingAmong({"a", "b", "c", "d"}), 3);
}

} // namespace
