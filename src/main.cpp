#include "app/run.hpp"

int main() { movrel_desktop_lib::run(); }
