#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

// One input of a batch that did not become an output, with the message the user sees.
struct BatchFailure {
    int index = 0;        // position among the inputs, for listing failures in input order
    QString input;
    std::string message;  // without the full stop
};

struct BatchJob {
    int index = 0;
    QString input;
    QString output;
};

struct BatchPlan {
    std::vector<BatchJob> jobs;          // in input order
    std::vector<BatchFailure> refused;   // inputs that must not be written, in input order
    int inputCount = 0;
};

// The picture files named by the arguments: each file as given, and each file inside a
// folder whose extension names a picture kind (sorted; subfolders too when recursive).
// The same file named twice is kept once. A walk into subfolders skips outputDir, so that
// "-r photos -o photos/id" run twice does not take its own earlier outputs as inputs.
QStringList expandInputs(const QStringList& arguments, bool recursive, const QString& outputDir = {});

// DIR/<name without extension>.jpg for the input name.
QString outputNameFor(const QString& input, const QString& outputDir);

// Pairs each input with its output. Inputs whose outputs clash (same output file) are all
// refused, each naming the others; so is an input whose output is an existing file among
// the inputs (the batch never writes over its own inputs).
BatchPlan planBatch(const QStringList& inputs, const QString& outputDir);
