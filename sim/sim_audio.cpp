// The board's speaker on the host's sound card (sim_audio.h). What the speaker is sent goes into
// SDL's queue of a device opened at the speaker's own format (SDL converts to what the card
// takes), which plays it at the card's pace: the board's speaker queue and SDL's queue stand
// for the same queue of the device.
#include "sim_audio.h"

#include <SDL.h>
#include <alsa/asoundlib.h>

#include <cstdio>
#include <mutex>

#include "board/board_media.h"

namespace {

// The format the card is first opened at, to learn whether there is one.
constexpr int FIRST_RATE = 16000;
constexpr int FIRST_CHANNELS = 1;
constexpr int BUFFER_MS = 20;  // of the card's own buffer
// The card's clock and the board's drift apart over hours: more than this queued is dropped,
// so the sound never lags the picture by more.
constexpr int QUEUE_MAX_MS = 1000;

struct sim_audio_t {
    std::mutex lock;
    bool open = false;           // a card was found: the speaker is followed
    SDL_AudioDeviceID dev = 0;   // 0 while the card does not open at the format
    int rate = 0, channels = 0;  // the speaker's format the device was opened for
};

sim_audio_t &sa()
{
    static sim_audio_t a;
    return a;
}

uint32_t bytes_per_ms(int rate, int channels)
{
    return uint32_t(rate) * uint32_t(channels) * 2 / 1000;
}

// Opens the card at a format, playing; false with SDL's reason in its error.
bool device_open_locked(sim_audio_t &a, int rate, int channels)
{
    SDL_AudioSpec want{}, have{};
    want.freq = rate;
    want.format = AUDIO_S16LSB;
    want.channels = Uint8(channels);
    want.samples = Uint16(rate * BUFFER_MS / 1000);
    a.rate = rate;
    a.channels = channels;
    a.dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (a.dev == 0)
        return false;
    SDL_PauseAudioDevice(a.dev, 0);
    return true;
}

void device_close_locked(sim_audio_t &a)
{
    if (a.dev != 0)
        SDL_CloseAudioDevice(a.dev);
    a.dev = 0;
}

void on_speaker(const uint8_t *pcm, uint32_t len, int rate, int channels)
{
    auto &a = sa();
    std::lock_guard<std::mutex> g(a.lock);
    if (!a.open)
        return;
    if (len == 0) {  // the speaker dropped what it held
        if (a.dev != 0)
            SDL_ClearQueuedAudio(a.dev);
        return;
    }
    // A new format: the card is opened again at it (what was queued at the old one plays no more).
    if (rate != a.rate || channels != a.channels) {
        device_close_locked(a);
        if (!device_open_locked(a, rate, channels))
            printf("sim: the sound card does not open at %d Hz, %d channels (%s): silent at it\n", rate, channels,
                   SDL_GetError());
    }
    if (a.dev == 0)
        return;
    if (SDL_GetQueuedAudioSize(a.dev) > QUEUE_MAX_MS * bytes_per_ms(rate, channels))
        SDL_ClearQueuedAudio(a.dev);
    SDL_QueueAudio(a.dev, pcm, len);
}

void no_card(const char *why)
{
    printf("sim: no sound card (%s), the speaker stays silent\n", why);
    fflush(stdout);
}

// Ends SDL once neither the window nor the sound card uses it.
void sdl_quit_when_unused(void)
{
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0)
        SDL_Quit();
}

// ALSA's library, which SDL loads, tells its own failures on stderr line by line (a host without
// a card: a dozen lines); the one line this module prints says it all.
void alsa_quiet(const char *, int, const char *, int, const char *, ...) {}

// The card opened and playing, or false after saying why not.
bool card_open_locked(sim_audio_t &a)
{
    snd_lib_error_set_handler(alsa_quiet);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        no_card(SDL_GetError());
        sdl_quit_when_unused();
        return false;
    }
    if (!device_open_locked(a, FIRST_RATE, FIRST_CHANNELS)) {
        a.rate = a.channels = 0;
        no_card(SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        sdl_quit_when_unused();
        return false;
    }
    a.open = true;
    printf("sim: the speaker plays on the host's sound card (%s)\n", SDL_GetCurrentAudioDriver());
    fflush(stdout);
    return true;
}

}  // namespace

bool sim_audio_open(void)
{
    auto &a = sa();
    {
        std::lock_guard<std::mutex> g(a.lock);
        if (!a.open && !card_open_locked(a))
            return false;
    }
    // Outside the lock: the speaker calls in under its own lock and then takes this one.
    board_audio_out_listen(on_speaker);
    return true;
}

void sim_audio_close(void)
{
    board_audio_out_listen(nullptr);  // no call is under way after this
    auto &a = sa();
    std::lock_guard<std::mutex> g(a.lock);
    if (!a.open)
        return;
    device_close_locked(a);
    a.open = false;
    a.rate = a.channels = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    sdl_quit_when_unused();
}
