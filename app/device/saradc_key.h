// Hardware keys: the four front keys share one analog line read through the SAR-ADC. A thread
// samples it every 20 ms and posts GUI events 7 to 10, with a 500 ms guard against repeats.
#pragma once

// Loads the ADC module and starts the sampling thread.
int saradc_voltage_det_init(void);
void *saradc_voltage_det_thread(void *arg);
// One sampling pass without its 20 ms wait (the thread waits between passes).
void saradc_voltage_det_poll(void);
// Forgets the guard's time stamps (the thread's state at start).
void saradc_voltage_det_reset(void);
