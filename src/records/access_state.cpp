// Keeps the header self-contained: it must compile on its own.
#include "records/access_state.hpp"
