// Resident memory of this process and of its PDF workers, for benchmarks (Linux /proc).
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace vbbench {

// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM").
inline long statusKb(pid_t pid, const std::string& field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return 0;
}

// Starts a new peak for the process (VmHWM back to the current resident size).
inline void resetPeak(pid_t pid)
{
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

// Our PDF worker processes.
inline std::vector<pid_t> pdfWorkers()
{
    std::vector<pid_t> found;
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string pid, comm, state, ppid;
        stat >> pid >> comm >> state >> ppid;
        if (ppid == self && comm.find("vellumbright-pd") != std::string::npos) {
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return found;
}

// The highest peak among the PDF workers, in kB.
inline long pdfWorkersPeakKb()
{
    long peak = 0;
    for (const pid_t worker : pdfWorkers()) {
        peak = std::max(peak, statusKb(worker, "VmHWM"));
    }
    return peak;
}

} // namespace vbbench
