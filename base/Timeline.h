#pragma once

// Marks of the start-up timeline. Only the benchmark build of the program installs a recorder;
// without one a mark costs a test of a null pointer.
namespace timeline {

using Recorder = void (*)(const char* name);
extern Recorder recorder;

// name: a static text naming the moment just reached.
inline void Mark(const char* name) {
    if (recorder) {
        recorder(name);
    }
}

}  // namespace timeline
