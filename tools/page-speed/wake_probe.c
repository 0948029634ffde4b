/* The cost of waking alone: one thread that sleeps PERIOD_MS at a time and does nothing else,
   for reading a recording's figure against what a wake costs on the machine at hand. */
#include <stdlib.h>
#include <time.h>

int main(int argc, char** argv) {
  const long ms = argc > 1 ? atol(argv[1]) : 10;
  const struct timespec period = {ms / 1000, (ms % 1000) * 1000000L};
  for (;;) nanosleep(&period, NULL);
}
