#include "entry.hpp"

int main(int argc, char** argv) { return kestrow::entry(argc, argv); }
