#include "entry.hpp"
