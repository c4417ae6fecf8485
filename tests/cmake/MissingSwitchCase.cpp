// Compiled by the test switch_cases_are_errors with the program's warning
// options: a switch over an enum that misses one of its values must stop the
// build (the families' promise that the compiler names every place a new
// value must reach).

enum class Family { Handled, Forgotten };

int Code(Family family)
{
    switch (family) {
    case Family::Handled:
        return 1;
    }
    return 0;
}
