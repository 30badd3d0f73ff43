// Physical model of a direct-drive turntable: a motor-driven platter, a record on a slip mat
// and a finger that can touch the record. Once per audio period turntable_process takes the
// wanted speed and the finger's input and computes the record speed the deck plays at, so
// starts and stops take time and the finger can hold, drag and scratch the record.
//
// Units: frac_t Q12.20 throughout (1.0 = 0x100000). Inside the model speeds are rad/s; the
// target speed input and the record speed output are relative speeds, 1.0 = 33.3 rpm.
// The per-period step is integer-only, has no loops and allocates nothing; it runs in the
// caller's (real-time) thread. Events and parameters must come from that thread or between
// its calls. Every call but turntable_init, turntable_new, turntable_destroy and
// turntable_report_warnings is real-time safe: no allocation, lock, print or other I/O. A
// near-saturation warning of the step is recorded in the turntable, and a normal thread
// prints it later with turntable_report_warnings.
#pragma once

#include "orvsys/orvint.h"

// The model's event input: declared for the input pointer, never bound or read.
enum turntable_event : int {};

enum turntable_param {
    TT_PARAM_STARTUP_TIME = 0, // seconds for the motor target to rise by one full speed
    TT_PARAM_RAMP_TIME = 1,    // seconds for the motor target to fall by one full speed
    TT_PARAM_RELEASE_TIME = 2, // seconds for the finger's weight in the output to go 0 -> 1.0
};

// Constants shared by all turntables, written only by turntable_init: fixed for the process
// once the first turntable exists (turntable_init asserts it).
struct turntable_constants {
    frac_t ts; // frame time in seconds
    frac_t fs; // its inverse
    struct {
        frac_t p, i, d;
    } pid; // gains of the motor speed controller
    struct {
        frac_t b[2];
        frac_t a[1];
    } motor_filter; // the motor's electrical filter 1 / (R + L s)
    frac_t finger_pos_gain;
    frac_t finger_vel_gain;
};
extern turntable_constants ttconst;

struct turntable_filter_data {
    frac_t prev_in;
    frac_t prev_out;
};

struct turntable_state {
    frac_t motor_speed;  // rad/s
    frac_t record_speed; // rad/s
    // Speed changes computed in the previous step and applied in this one.
    frac_t delay_motor_accel;
    frac_t delay_record_accel;
    frac_t friction_torque;   // slip-mat torque on the record (the platter feels its negative)
    frac_t finger_torque;     // torque of the finger on the record
    frac_t prev_finger_pos;   // rad, kept within +-pi
    frac_t prev_finger_speed; // rad/s
    s8 dir_finger_slip;       // -1, 0, +1: finger against record
    s8 dir_motor_slip;        // -1, 0, +1: platter against record
    bool finger_locked;
    bool platter_locked;
    bool scratching;
    bool power;
    bool started;
    bool needle_down;
    frac_t motor_target_speed; // rad/s, the ramped target
    frac_t motor_target_incr;  // rad/s per step; 0 = no start-up ramp
    frac_t motor_target_decr;  // rad/s per step; 0 = no brake ramp
    frac_t finger_scale;       // 0 .. 1.0: weight of the finger's own speed in the output
    frac_t finger_incr;        // per step; 0 = instant release (simple finger model)
};

// One near-saturation warning as the step saw it, printed later with the same text.
struct turntable_warning {
    frac_t operands[4];
    frac_t result;
    u32 operand_count; // 2 to 4
    u32 left_out;      // warnings not recorded between the previous record and this one
};

inline constexpr u32 TT_WARNING_SLOTS = 8;

// Near-saturation warnings come from the real-time step, so each turntable records at most one
// per second of model time, counting the ones it leaves out, in a ring that one reporting
// thread empties. The step writes `written` and `total`, the reporter `read`; both sides
// reach them through atomic references (orvsys/rtcount.h), so the record stays plain data.
struct turntable_warnings {
    u32 quiet_steps; // steps left before the next warning may be recorded (step only)
    u32 left_out;    // warnings not recorded since the last record (step only)
    u32 total;       // every warning since creation
    u32 written;     // records written; slot = written % TT_WARNING_SLOTS
    u32 read;        // records printed
    turntable_warning slots[TT_WARNING_SLOTS];
};

struct turntable {
    turntable_event *in_event;
    frac_t *in_target_speed;  // wanted speed, 1.0 = 33.3 rpm
    frac_t *in_finger_radius; // radius of the finger contact
    frac_t *in_finger_angle;  // finger angle on the record, rad
    frac_t *in_finger_force;  // 0 or less: not touching
    frac_t *out_record_speed; // 1.0 = 33.3 rpm
    turntable_state state;
    struct {
        bool enabled;
        int frames_within_tol;
    } gate; // start-up gate: output the ideal target until the model has caught up
    struct {
        turntable_filter_data filter_data;
    } motor;
    struct {
        frac_t delay_diff_in; // previous speed error
        struct {
            turntable_filter_data filter_data;
        } integ;
    } pid;
    turntable_warnings warnings;
};

// Sets ttconst for a step of frameTime seconds (the sound engine uses 256/44100). Frame times
// whose value or inverse would not fit Q12.20 are clamped into [1/2047, 2047] s. Call it
// before the first turntable_new: the constants are then fixed for the process. While a
// turntable exists, a call that would change them is a bug: it asserts, and without
// assertions the constants stay as they are. Not real-time safe.
void turntable_init(float frameTime);

// A zeroed turntable (power off, gate off, needle up, inputs unbound); null when memory runs out.
// Not real-time safe: allocates.
turntable *turntable_new();

// Frees tt; accepts null. Returns null. Not real-time safe: frees.
turntable *turntable_destroy(turntable *tt);

// Binds the caller's variables; must precede the first turntable_process. The pointers must
// stay valid while the turntable runs. Real-time safe.
void turntable_setPtrs(turntable *tt, frac_t *in_target_speed, frac_t *in_finger_radius,
                       frac_t *in_finger_angle, frac_t *in_finger_force, frac_t *out_record_speed);

// x * 2^20 truncated toward zero, saturated to +-0x7FFFFFFF (NaN gives 0). Real-time safe.
frac_t turntable_to_frac(double x);
// x * 2^-20. Real-time safe.
double turntable_to_double(frac_t x);

// Events: each acts at once on the state, between steps. All real-time safe.
// Motor on at the full input speed; the start-up gate outputs the target until the model has
// caught up.
void turntable_event_start(turntable *tt);
// Motor on along the start-up ramp (without a ramp: turntable_event_start).
void turntable_event_start_fast(turntable *tt);
// Motor powered and started; the needle stays where it is.
void turntable_event_warmup(turntable *tt);
// Power off: the platter coasts down.
void turntable_event_stop_slow(turntable *tt);
// Every speed and torque to 0 at once.
void turntable_event_stop_instant(turntable *tt);
// Brake along the ramp with the motor powered (without a ramp: turntable_event_stop_instant).
void turntable_event_stop_fast(turntable *tt);
// Adds delta (relative speed) to the motor, its target and the record at once.
void turntable_event_jump_speed(turntable *tt, frac_t delta);

// Sets a ramp time in seconds (frac_t). 0 means no ramp (for the release time also a zero
// finger weight); a negative value or an unknown param changes nothing. Times so short that
// the per-step change would not fit Q12.20 are clamped. Real-time safe.
void turntable_set_parameter(turntable *tt, turntable_param param, frac_t value);

// One model step: reads the bound inputs, writes *out_record_speed. Needs turntable_init and
// turntable_setPtrs first. Real-time safe: a near-saturation warning is recorded, not printed.
void turntable_process(turntable *tt);

// Prints on standard output, one line each, the warnings recorded since the last call:
// "WARNING: TT near saturation: %lf * %lf = %lf (max 2048)" (three or four operands alike),
// followed by " [N more left out]" when warnings were left out before it. Returns the lines
// printed; accepts null. Not real-time safe (prints): for one normal thread at a time, while
// the turntable's own thread goes on stepping it.
u32 turntable_report_warnings(turntable *tt);
