// Compiled as one of the family's libraries is, with one header included: whether it builds shows
// what that library can reach.
#include QW_PROBE_HEADER
