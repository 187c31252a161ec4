#pragma once

#include <string>
#include <vector>

// File names here are the bytes the system uses (see FileIO.h); photo::displayPath shows them.

// One input of a batch that did not become an output, with the message the user sees.
struct BatchFailure {
    int index = 0;  // position among the inputs, for listing failures in input order
    std::string input;
    std::string message;  // without the full stop
};

// An input of a batch: a file to adjust, or a folder the walk could not read (problem says
// why, and the input is listed as a failure).
struct BatchInput {
    std::string path;
    std::string problem;
};

struct BatchJob {
    int index = 0;
    std::string input;
    std::string output;
};

struct BatchPlan {
    std::vector<BatchJob> jobs;         // in input order
    std::vector<BatchFailure> refused;  // inputs that must not be written, in input order
    int inputCount = 0;
};

// The picture files named by the arguments: each name that is not a folder as given, and
// each entry of a folder whose name has a picture kind's extension (sorted by bytes;
// subfolders too when recursive). Entries are taken whatever they are (a FIFO, a device, a
// broken link, a link loop, a folder when not recursive), so that reading them lists them
// as failures; only real subfolders of a recursive walk are walked instead, never through
// a link. The same file named twice is kept once. A walk into subfolders skips outputDir,
// so that "-r photos -o photos/id" run twice does not take its own earlier outputs as inputs.
std::vector<BatchInput> expandInputs(const std::vector<std::string>& arguments, bool recursive,
                                     const std::string& outputDir = {});

// DIR/<name without extension>.jpg for the input name, byte for byte.
std::string outputNameFor(const std::string& input, const std::string& outputDir);

// Pairs each input with its output. Inputs whose outputs clash (same output file) are all
// refused, each naming the others; so is an input whose output is an existing file among
// the inputs (the batch never writes over its own inputs), and a folder that could not be read.
BatchPlan planBatch(const std::vector<BatchInput>& inputs, const std::string& outputDir);
