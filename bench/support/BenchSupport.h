#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tarnwell::bench {

// A scratch folder under the temporary directory for one benchmark's data, removed with the
// object. Exits the program with a message when the disk has less than `neededBytes` free.
class ScratchFolder {
public:
    ScratchFolder(const std::string& name, std::uintmax_t neededBytes);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Wall time of `work` in seconds.
double secondsOf(const std::function<void()>& work);
double median(std::vector<double> values);
// The process's peak resident set so far, in MiB.
double peakRssMiB();
// Runs a program with an argument vector (no shell) and waits; exits the benchmark when it fails.
void runProgram(const std::vector<std::string>& argv, bool quiet = true);

// The closing line of a measurement: "bench NAME: ours X UNIT, baseline Y UNIT, ratio R".
void printBenchLine(const std::string& name, double ours, double baseline, const std::string& unit, double ratio);

} // namespace tarnwell::bench
