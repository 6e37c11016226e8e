#pragma once

// The parameter keys each algorithm reads and the kind of value each takes,
// so that a test or tune string is checked before anything runs: a key no
// algorithm reads, or a value its reader would take for 0, would otherwise
// change nothing without a word.

#include <map>
#include <string>

enum class MORV_PARAM_KIND
{
    INT,        // a whole number that fits an int
    REAL,       // a finite decimal number
    FOM,        // a decimal number, or the word SMALL_DOUBLE
    PROJECT,    // the name of this compile, in any letter case
    ON,         // a mode any value turns on: 1 (a 0 would turn it on as well)
    KEPT_COPY,  // ON, for a mode that needs an atom it may copy but must keep
    SWITCH,     // 1 for on, 0 for off
    WORD,       // one of the key's words
    FILE_NAME,  // the name of a file that is there
};

struct MORV_PARAM_KEY
{
    const char* name;
    MORV_PARAM_KIND kind;
    // WORD: the words the reader knows, separated by ' '.
    const char* words = nullptr;
    // Another name of the parameter this key sets, the one the algorithm
    // reads first: the two names are one key.
    const char* alias_of = nullptr;
    // A key that sets the same thing another way and, when given, is read
    // in this one's place.
    const char* yields_to = nullptr;
};

// The key of that name algorithm_id reads (every algorithm reads the run
// driver's keys), or null when it reads none of that name.
const MORV_PARAM_KEY* morv_find_algorithm_param(int algorithm_id, const std::string& name);

// The value algorithm_id reads for key, under its own name or else under
// another name of it; "" when neither is given (an empty value counts as
// not given).
std::string morv_algorithm_param_value(int algorithm_id, const std::map<std::string, std::string>& params,
                                       const char* key);

// Whether the algorithm reads two values of key, each one that
// morv_param_value_fault lets through, as one: numbers by the number they
// spell (1 and 01), the compile's name in any letter case, a file name by
// the file it names.
bool morv_param_values_alike(const MORV_PARAM_KEY& key, const std::string& a, const std::string& b);

// What a compile offers the runs of its strings, for the values that depend
// on it: its name, and whether the don't-touch break finds an atom to
// replace (a LUT or register the user keeps, may copy, and reads at one
// output).
struct MORV_PARAM_COMPILE
{
    std::string m_project_name;
    bool m_has_copyable_kept_atom = false;
};

// "" when value suits the key; otherwise what is wrong with it, to follow
// "parameter KEY of ALGORITHM " (e.g. "takes a decimal number, not \"x\"").
// A FILE_NAME is looked for from the current folder, where the algorithm
// reads it. Without a compile, PROJECT takes any text and KEPT_COPY is ON.
std::string morv_param_value_fault(const MORV_PARAM_KEY& key, const std::string& value,
                                   const MORV_PARAM_COMPILE* compile = nullptr);
