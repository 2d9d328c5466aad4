#include "../store.hpp"
#include "record/recorder.hpp"
