// gfx_fetch.h - the small file-fetch service: whole files read by one I/O thread into buffers
// that the caller provides, with every response handed out on the main thread.
//
// A request goes through three steps, each reported to its callback from fetch_dowork:
//   1. dispatched: the request got a lane of its channel; the callback binds the buffer the file
//      is read into (fetch_bind_buffer), unless the request was sent with one;
//   2. the I/O thread opens the file and reads it whole into the buffer;
//   3. finished: fetched (data and size set) or failed (error set). The request is then gone.
// Only regular files are read: a path that names a FIFO, a device or a directory fails with
// fetch_error_file_not_found, without waiting for a writer (the file is opened non-blocking
// and its type checked before anything is read). A file larger than its buffer fails with
// fetch_error_buffer_too_small; a request without a buffer fails with fetch_error_no_buffer.
// Requests of one channel are dispatched in send order, at most num_lanes of them in flight.
//
// Thread rule: every function is called from the main thread; callbacks run on the main thread
// inside fetch_dowork. fetch_shutdown drops requests still in flight without calling back and
// returns within about a second even when a read hangs; after it returns the service writes
// into no request buffer, so the caller may free them.
#pragma once

#include <cstddef>
#include <cstdint>

// Capacity limits of the service (the program asks 64 requests, 1 channel, 4 lanes).
enum {
    fetch_max_channels = 16,
    fetch_max_lanes = 16,
    fetch_max_path = 1024,     // bytes of a path, NUL included
    fetch_max_user_data = 64,  // bytes of user data copied into a request
};

struct fetch_desc {
    int max_requests;  // 0 = 64
    int num_channels;  // 0 = 1
    int num_lanes;     // 0 = 1
};

struct fetch_handle { uint32_t id; };  // 0 = invalid

enum fetch_error {
    fetch_error_none,
    fetch_error_file_not_found,
    fetch_error_no_buffer,
    fetch_error_buffer_too_small,
    fetch_error_read,
};

struct fetch_response {
    fetch_handle handle;
    bool dispatched;  // step 1: bind a buffer now
    bool fetched;     // step 3, success: data holds the whole file
    bool finished;    // step 3: last call for this request
    bool failed;      // step 3, failure
    fetch_error error;
    int channel;
    int lane;
    const char* path;
    void* user_data;  // the request's copy of its user data (fetch_max_user_data bytes)
    const void* data;
    size_t data_size;  // bytes of the file in data
    void* buffer;      // the bound buffer
    size_t buffer_size;
};

typedef void (*fetch_callback)(const fetch_response* response);

struct fetch_request {
    int channel;
    const char* path;
    fetch_callback callback;
    void* buffer;  // null: the callback binds one when dispatched
    size_t buffer_size;
    const void* user_data;  // copied; null = none
    size_t user_data_size;  // at most fetch_max_user_data
};

// Starts the I/O thread. Calling it twice without fetch_shutdown does nothing. Returns false
// (nothing started) when the limits are outside 1..fetch_max_* or memory is short.
bool fetch_setup(const fetch_desc* desc);
// Stops the I/O thread (waiting for it at most about a second; a thread stuck in a read is left
// to end on its own) and frees the request pool; requests in flight get no callback.
void fetch_shutdown();
bool fetch_valid();
// Queues a request. Invalid handle (no callback will come) when the service is not set up,
// the request pool is full, the channel does not exist, or path / callback / user data are
// missing or too large.
fetch_handle fetch_send(const fetch_request* request);
// From the dispatched callback only: the buffer the file is read into.
void fetch_bind_buffer(fetch_handle handle, void* buffer, size_t size);
// Dispatches queued requests to free lanes and hands out finished ones, calling back.
void fetch_dowork();
