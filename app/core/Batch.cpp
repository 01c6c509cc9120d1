#include "core/Batch.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "core/FileList.h"
#include "core/LogFile.h"

namespace kelvane {
namespace {

/// One file's work: read, the road's stages, write. It depends only on the file itself, so
/// several files may be processed at once, in any order.
class FileProcessor {
public:
    FileProcessor(const OptimizerOptions& options, const BatchConfig& config)
        : road_(options, config.steps), config_(config) {}

    void Process(RoadFile& file) const {
        Prepare(file);
        road_.CleanSkin(file);
        Finish(file);
    }

private:
    void Prepare(RoadFile& file) const {
        std::vector<uint8_t> bytes;
        const bool read = ReadFileBytes(file.name, bytes, Links::Refuse);
        road_.Prepare(file, read ? &bytes : nullptr);
    }

    void Finish(RoadFile& file) const {
        road_.Finish(file);
        bool written = false;
        try {
            written = file.output && ReplaceFileContents(file.name, *file.output, config_.saveHooks);
        } catch (const std::bad_alloc&) {
            written = false;
        }
        road_.Close(file, written);
        file.output.reset();
    }

    const Road road_;
    const BatchConfig& config_;
};

void Count(BatchSummary& summary, FileOutcome outcome) {
    ++summary.filesDone;
    switch (outcome) {
        case FileOutcome::Saved: ++summary.saved; break;
        case FileOutcome::LoadFailed: ++summary.loadFailed; break;
        case FileOutcome::ConvertFailed: ++summary.convertFailed; break;
        case FileOutcome::SaveFailed: ++summary.saveFailed; break;
        case FileOutcome::VerifyFailed: ++summary.verifyFailed; break;
    }
}

std::string StatusText(const std::string& path) { return Format("'%s'...", LogValue(FileNameOf(path)).c_str()); }

/// Several files in flight: workers claim files in listing order and take each down the
/// whole road, and this thread reports each file in listing order as it completes. A
/// cancel stops new files from being claimed; the ones in hand finish and are reported.
/// Answers false, having done nothing, when no worker thread could be started.
bool RunParallel(const std::vector<std::string>& files, unsigned jobCount, const FileProcessor& processor,
                 RunObserver& observer, LogFile& log, BatchSummary& summary) {
    const size_t n = files.size();
    std::vector<RoadFile> jobs;
    jobs.reserve(n);
    for (const auto& path : files) jobs.emplace_back(path);

    std::mutex mutex;
    std::condition_variable changed;
    size_t nextClaim = 0;
    bool stop = false;
    std::vector<char> done(n, 0);

    auto worker = [&] {
        for (;;) {
            size_t k;
            {
                std::lock_guard lock(mutex);
                if (stop || nextClaim >= n) return;
                k = nextClaim++;
            }
            processor.Process(jobs[k]);
            {
                std::lock_guard lock(mutex);
                done[k] = 1;
            }
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    try {
        for (unsigned i = 0; i < jobCount; ++i) threads.emplace_back(worker);
    } catch (const std::system_error&) {
        // Fewer workers than asked for still give the same result; none means none.
        if (threads.empty()) return false;
    }

    const float step = 100.0f / static_cast<float>(n);
    float percent = 0;
    bool stopped = false;
    for (size_t k = 0; k < n; ++k) {
        if (stopped) {
            std::lock_guard lock(mutex);
            if (k >= nextClaim) break;
        }
        percent += step;
        observer.FileStarted(k, n, files[k]);
        observer.UpdateProgress(percent, StatusText(files[k]));
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return done[k] != 0; });
        }
        for (const auto& line : jobs[k].lines) log.WriteLogLine(line);
        jobs[k].lines = {};
        Count(summary, jobs[k].outcome);
        observer.FileDone(k, n, files[k], jobs[k].outcome);
        if (stopped) continue;
        observer.Yield();
        if (!observer.NotCancelled()) {
            stopped = summary.cancelled = true;
            std::lock_guard lock(mutex);
            stop = true;
        }
    }
    for (auto& t : threads) t.join();
    return true;
}

}  // namespace

std::vector<std::string> ListMeshFiles(const OptimizerOptions& options) {
    return ListFiles(options.folder, {"*.nif", "*.btr", "*.bto"}, options.subDirs);
}

BatchSummary OptimizeFolder(const OptimizerOptions& options, RunObserver& observer, const BatchConfig& config) {
    BatchSummary summary;
    observer.StartProgress({});
    const std::vector<std::string> files = ListMeshFiles(options);
    summary.filesFound = files.size();

    LogFile log;
    if (options.writeLog) log.Open(config.logPath);
    for (const auto& line : logline::RunHeader(options, files.size())) log.WriteLogLine(line);

    const FileProcessor processor(options, config);
    const size_t n = files.size();
    const unsigned jobCount = static_cast<unsigned>(std::min<size_t>(std::max(config.jobs, 1u), std::max<size_t>(n, 1)));
    if (jobCount <= 1 || !RunParallel(files, jobCount, processor, observer, log, summary)) {
        const float step = n ? 100.0f / static_cast<float>(n) : 100.0f;
        float percent = 0;
        for (size_t k = 0; k < n; ++k) {
            percent += step;
            observer.FileStarted(k, n, files[k]);
            observer.UpdateProgress(percent, StatusText(files[k]));
            RoadFile file(files[k]);
            file.onLine = [&log](std::string line) { log.WriteLogLine(line); };
            processor.Process(file);
            Count(summary, file.outcome);
            observer.FileDone(k, n, files[k], file.outcome);
            observer.Yield();
            if (!observer.NotCancelled()) {
                summary.cancelled = true;
                break;
            }
        }
    }

    log.WriteLogLine(logline::RunFinished());
    log.Close();
    summary.logFailed = options.writeLog && log.Failed();
    observer.EndProgress(summary.logFailed ? kLogFailedMessage : "");
    return summary;
}

}  // namespace kelvane
