#include "engine/TbxDLThread.h"

#include "base/AtomicFile.h"
#include "base/Log.h"
#include "base/TextUtil.h"
#include "engine/PackageTransfer.h"
#include "engine/RangedDownload.h"
#include "engine/TextBody.h"

#include <algorithm>
#include <cmath>
#include <string_view>

using namespace std::chrono_literals;

std::string ToHttps(std::string url) {
    constexpr std::string_view plain = "http://";
    constexpr std::string_view secure = "https://";
    const std::string lower = ToLower(url);
    std::string out;
    out.reserve(url.size());
    size_t from = 0;
    for (size_t at = lower.find(plain); at != std::string::npos; at = lower.find(plain, from)) {
        out.append(url, from, at - from);
        out += secure;
        from = at + plain.size();
    }
    if (from == 0)
        return url;
    out.append(url, from, std::string::npos);
    return out;
}

TbxDLThread::TbxDLThread(Log& log, HttpClientSettings http, const Clock& clock)
    : log_(log), httpSettings_(std::move(http)), clock_(clock), retryPauses_(DefaultRetryPauses()) {
}

TbxDLThread::~TbxDLThread() {
    stop();
}

void TbxDLThread::start() {
    StopWorker.store(false);
    finished_.store(false);
    thread_ = std::thread([this] { body(); });
}

void TbxDLThread::requestStop() {
    StopWorker.store(true);
    wake_.notify_all();
}

void TbxDLThread::stop() {
    StopWorker.store(true);
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void TbxDLThread::post(std::int32_t code) {
    {
        std::lock_guard lock(wakeMutex_);
        dldCommand.store(code, std::memory_order_release);
    }
    wake_.notify_all();
}

TextAnswer TbxDLThread::fetchAnswer(const std::string& url) {
    if (!running())
        return {TextAnswer::Outcome::Failed, 0, {}, "the download worker is not running"};
    dldURL = url;
    post(cmdFetchText);
    waitIdle(std::chrono::milliseconds(50));
    return dldAnswer;
}

std::string TbxDLThread::fetchText(const std::string& url) {
    const TextAnswer answer = fetchAnswer(url);
    return answer.ok() ? answer.text : "ERROR: " + answer.failure();
}

ProbeResult TbxDLThread::probe(const std::string& url) {
    if (!running())
        return {-1, "the download worker is not running", false};
    dldURL = url;
    post(cmdProbe);
    waitIdle(std::chrono::milliseconds(50));
    return {LastHTTPStatus.load(), LastError, probeConnectionFailed_.load()};
}

bool TbxDLThread::fetchFile(const std::string& url, const std::string& path,
                            std::chrono::milliseconds look) {
    if (!running())
        return false;
    dldURL = url;
    dldStore = path;
    post(cmdFetchFile);
    waitIdle(look);
    return dldOK.load();
}

void TbxDLThread::cancel() {
    {
        // Under the lock, so a pause that has just looked at the flag cannot
        // miss the wake-up and sleep on.
        std::lock_guard lock(wakeMutex_);
        dldCancel.store(true);
    }
    wake_.notify_all();
}

bool TbxDLThread::pauseUnlessCancelled(std::chrono::milliseconds pause) {
    std::unique_lock lock(wakeMutex_);
    return !wake_.wait_for(lock, pause, [this] { return dldCancel.load(); });
}

void TbxDLThread::runJobs() {
    // A cancel of an earlier request or run is no cancel of this one.
    dldCancel.store(false);
    post(cmdRunJobs);
}

void TbxDLThread::runSeen() {
    post(cmdIdle);
}

WorkerProgress TbxDLThread::progress() const {
    WorkerProgress p;
    p.active = dldActive.load();
    p.max = dldMax.load();
    p.completion = dldCompletion.load();
    p.speed = dldSpeed.load();
    p.name = dldName();
    p.lastAction = LastAction();
    p.currentBytes = CurrentBytes.load();
    p.completedBytes = CompletedBytes.load();
    p.runSlot = runSlot_.load();
    p.fileBytes = fileBytes_.load();
    p.finishedBytes = finishedBytes_.load();
    if (const std::int64_t until = retryUntilMs_.load(); until > 0)
        p.retryInMs = std::max<std::int64_t>(until - clock_.nowMs(), 0);
    p.resumingFrom = resumingFrom_.load();
    return p;
}

void TbxDLThread::resetForConnect() {
    CompletedBytes = 0;
    followRedirects_.store(true);
    Downloads.Reset();
}

void TbxDLThread::waitIdle(std::chrono::milliseconds look) {
    std::unique_lock lock(wakeMutex_);
    while (command() != cmdIdle && running() && !finished_.load())
        wake_.wait_for(lock, look);
}

std::string TbxDLThread::LastAction() const {
    std::lock_guard lock(textMutex_);
    return lastAction_;
}

void TbxDLThread::setLastAction(const std::string& text) {
    std::lock_guard lock(textMutex_);
    lastAction_ = Cut(text);
}

std::string TbxDLThread::dldName() const {
    std::lock_guard lock(textMutex_);
    return dldName_;
}

void TbxDLThread::setDldName(const std::string& text) {
    std::lock_guard lock(textMutex_);
    dldName_ = text;
}

void TbxDLThread::body() {
    HttpClient client(httpSettings_);
    http_ = &client;
    dldMax = 0;
    dldCurrent = 0;
    while (!StopWorker.load()) {
        std::int32_t code = command();
        try {
            switch (code) {
            case cmdFetchFile:
                cmdFetchFileRun();
                break;
            case cmdFetchText:
                cmdFetchTextRun();
                break;
            case cmdProbe:
                cmdProbeRun();
                break;
            case cmdRunJobs:
                if (runner_)
                    runner_(*this);
                else if (run_.installer)
                    cmdRunJobsRun();
                finish(cmdRunDone);
                break;
            default: {
                std::unique_lock lock(wakeMutex_);
                wake_.wait_for(lock, 10ms, [this] {
                    std::int32_t c = command();
                    return StopWorker.load() || (c != cmdIdle && c != cmdRunDone);
                });
                continue;
            }
            }
        } catch (const std::exception& e) {
            log_.WriteLog("DLD ERROR CMD=" + std::to_string(code) + ": " + e.what() + " @ " +
                          LastAction());
            finish(code == cmdRunJobs ? cmdRunDone : cmdIdle);
        }
        // No pause after a request: the caller wakes on the cell and posts the
        // next one at once (a Connect makes some thirty requests in a row).
        if (code == cmdRunJobs)
            std::this_thread::sleep_for(10ms);
    }
    http_ = nullptr;
    finished_.store(true);
    wake_.notify_all();
}

void TbxDLThread::finish(std::int32_t code) {
    {
        std::lock_guard lock(wakeMutex_);
        dldCommand.store(code, std::memory_order_release);
    }
    wake_.notify_all();
}

bool TbxDLThread::onBlock(std::int64_t contentLength, std::int64_t received,
                          std::int64_t resumedBytes) {
    std::int64_t max = contentLength > 0 ? resumedBytes + contentLength : dldSize.load() * 1000;
    dldMax = max;
    if (dldCurrent.load() == 0) {
        dldCompletion = 0;
        CurrentBytes = 0;
        dldStart = clock_.nowMs();
    }
    dldCurrent = received;
    std::int64_t elapsed = clock_.nowMs() - dldStart.load();
    if (elapsed > 0)
        dldSpeed = static_cast<std::int32_t>(std::llround(double(received) / double(elapsed)));
    if (max > 0)
        dldCompletion = static_cast<float>(double(resumedBytes + received) * 100.0 / double(max));
    CurrentBytes = received;
    return !dldCancel.load();
}

void TbxDLThread::cmdFetchFileRun() {
    dldMax = 0;
    dldCurrent = 0;
    dldCancel = false;
    dldURL = ToHttps(dldURL);
    dldOK = true;
    setLastAction("Downloading...");
    dldActive = true;

    const Status written = downloadTo(dldStore);
    if (!written.ok()) {
        log_.WriteLog("DLD ERROR CMD=1: " + written.message() + " @ " + LastAction());
        dldOK = false;
    }
    dldActive = false;

    dldMax = 0;
    dldCurrent = 0;
    setLastAction(dldCancel.load() ? "Cancelled Download" : "");
    finish(cmdIdle);
}

// The body goes to disk as it arrives, so memory stays flat whatever the
// size, and a failed or cancelled download never leaves a half-written file
// under the final name. The temporary file is gone when this returns, before
// the caller hears that the command is done.
Status TbxDLThread::downloadTo(const std::string& path) {
    AtomicFile file(path);
    Status written = file.open();
    if (!written.ok())
        return written;
    http_->setFollowRedirects(followRedirects_.load());
    HttpClient::GetRequest request;
    request.url = dldURL;
    request.sink = [&](std::string_view block) {
        written = file.append(block);
        return written.ok();
    };
    request.onBlock = [this](std::int64_t len, std::int64_t got) { return onBlock(len, got); };
    request.keepGoing = [this] { return !dldCancel.load(); };
    const HttpResult r = http_->get(request);
    if (!written.ok()) // the disk stopped the transfer: its reason is the one to tell
        return written;
    if (!r.ok())
        return Status::Error(r.error);
    // An error page is not the file that was asked for.
    if (r.status < 200 || r.status > 299)
        return Status::Error(HttpStatusText(r.status));
    return file.commit();
}

void TbxDLThread::cmdFetchTextRun() {
    // A cancel belongs to the download it was meant for; left set, it would
    // abort the next server request after a cancelled run.
    dldCancel = false;
    dldResult.clear();
    dldCurrent = 0;
    LastError.clear();
    dldURL = ToHttps(dldURL);
    http_->setFollowRedirects(followRedirects_.load());
    std::string buffer;
    HttpClient::GetRequest request;
    request.url = dldURL;
    request.sink = [&buffer](std::string_view block) {
        buffer.append(block);
        return true;
    };
    request.maxBodyBytes = MaxTextAnswerBytes;
    request.onBlock = [this](std::int64_t len, std::int64_t got) { return onBlock(len, got); };
    request.keepGoing = [this] { return !dldCancel.load(); };
    const HttpResult r = http_->get(request);
    TextAnswer answer;
    answer.status = r.status;
    if (!r.ok()) {
        answer.outcome = r.connectionFailed ? TextAnswer::Outcome::ConnectionFailed
                                            : TextAnswer::Outcome::Failed;
        answer.error = r.error;
    } else if (r.status >= 200 && r.status <= 299) {
        answer.outcome = TextAnswer::Outcome::Answered;
        answer.text = DecodeTextBody(buffer);
    } else {
        // The body of an error status is a page for a browser: it is
        // dropped here, so no caller can show it.
        answer.outcome = TextAnswer::Outcome::HttpError;
    }
    if (answer.ok()) {
        dldResult = answer.text;
    } else {
        LastError = answer.failure();
        dldResult = "ERROR: " + LastError;
    }
    dldAnswer = std::move(answer);
    finish(cmdIdle);
}

void TbxDLThread::cmdProbeRun() {
    dldResult.clear();
    dldCurrent = 0;
    LastError.clear();
    LastHTTPStatus = 0;
    probeConnectionFailed_ = false;
    dldURL = ToHttps(dldURL);
    http_->setFollowRedirects(followRedirects_.load());
    const HttpResult r = http_->head(dldURL);
    if (r.ok()) {
        LastHTTPStatus = static_cast<std::int32_t>(r.status);
    } else {
        LastHTTPStatus = -1;
        probeConnectionFailed_ = r.connectionFailed;
        LastError = r.error;
        dldResult = "ERROR: " + r.error;
    }
    finish(cmdIdle);
}
