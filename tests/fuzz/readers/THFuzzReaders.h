#pragma once

// The readers of other programs' files, interchange files and peers' data as the fuzzers and the
// corpus replay run them: by name, on one input that is the whole file (or frame) as the program
// would receive it. Each reader lives in a file of its own (THFuzzReader_<name>.cpp) that
// registers it with TH_FUZZ_READER; its corpus is the folder corpus/<name> beside them, and CTest
// replays every folder there (fuzz_reader_<name>).

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

class THPersistentStoreCoordinator;

namespace THFuzzReaders {

struct Reader {
    const char *name; // the corpus folder under tests/fuzz/readers/corpus
    // Reads one input the way the program reads such a file and lets the result go. A reader
    // must come back on every input; refusing it is a fine answer.
    void (*read)(const QByteArray &input);
};

const std::vector<Reader> &readers();
// The reader of that name; null when there is none.
const Reader *readerNamed(const QString &name);

struct Registration {
    explicit Registration(Reader reader);
};

// The input written to a file of this process's scratch folder, for readers that open paths
// (SQLite files, archives). `suffix` is the file's extension with its dot (".sql"). The file is
// overwritten by the next call with the same suffix and removed when the process ends.
QString inputFile(const QByteArray &input, const QString &suffix);
// The scratch folder itself (a private temporary folder of this process).
QString scratchFolder();
// A new, empty logbook in the scratch folder for the readers that import into one, replacing the
// previous input's: a copy of one made once per process, written without waiting for the disk
// at each commit (nothing here outlives the input), so that an import runs at fuzzing speed. Null
// when it cannot be made.
std::shared_ptr<THPersistentStoreCoordinator> newLogbook();
// Makes the scratch folder and the empty logbook the copies start from, which would otherwise be
// made during the first input: a replay calls it before it times any input, so that an input's
// time is the reading alone.
void prepare();

}

#define TH_FUZZ_READER_CONCAT2(a, b) a##b
#define TH_FUZZ_READER_CONCAT(a, b) TH_FUZZ_READER_CONCAT2(a, b)
// Registers a reader: TH_FUZZ_READER("seabear", readSeabear);
#define TH_FUZZ_READER(name, function)                                                                                 \
    static const THFuzzReaders::Registration TH_FUZZ_READER_CONCAT(thFuzzReaderRegistration,                           \
                                                                   __COUNTER__)(THFuzzReaders::Reader{name, function})
