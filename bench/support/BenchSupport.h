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

// What a program run by runProgram leaves of its own output.
enum class ProgramOutput {
    discarded,   // standard output and standard error go to /dev/null
    errorsOnly,  // standard output goes to /dev/null, standard error stays
    shown,
};
// Runs a program with an argument vector (no shell) and waits; exits the benchmark when it fails.
void runProgram(const std::vector<std::string>& argv, ProgramOutput output);
void runProgram(const std::vector<std::string>& argv, bool quiet = true);

// How many decimals the figures and the ratio of a bench line carry; a negative count prints the
// figure with %g.
struct Decimals {
    int figures = -1;
    int ratio = 3;
};
// The closing line of a measurement: "bench NAME: ours X UNIT, baseline Y UNIT, ratio R".
void printBenchLine(const std::string& name, double ours, double baseline, const std::string& unit, double ratio,
                    Decimals decimals = {});

} // namespace tarnwell::bench
