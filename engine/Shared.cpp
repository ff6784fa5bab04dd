// The program's semaphores and the flags shared between its threads.
#include "engine/Shared.h"

sem_id ccsem = -1;
sem_id cwsem = -1;
sem_id mpsem = -1;
sem_id bdsem = -1;
sem_id blsem = -1;
sem_id bpsem = -1;

int32 ticks = 0;
bool data_avail = true;
bool thr_running = false;
bool paused = false;
