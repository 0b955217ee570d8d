/*
 * Forwards each engine event to the client's function for it and drops the event when that pointer
 * is null. The constructor copies the callback table, so later changes to the caller's struct have
 * no effect here.
 */
#include "Interface/MyZENTOHandler.h"

namespace zento {

MyZENTOHandler::MyZENTOHandler(const ClientCallbacks *callbacks) {
  if (callbacks != nullptr) callbacks_ = *callbacks;
}

void MyZENTOHandler::OnResult(ResultRecord *record) {
  if (callbacks_.ResultCallback != nullptr) callbacks_.ResultCallback(record);
}

void MyZENTOHandler::OnError(Exception *exception) {
  // The client gets only the message text, which points into the exception and must be copied if
  // it is needed after the exception is gone. The exception is not deleted here.
  if (exception != nullptr && callbacks_.ErrorCallback != nullptr) {
    callbacks_.ErrorCallback(exception->message.c_str());
  }
}

void MyZENTOHandler::OnWarning(int32_t kind, const char *text) {
  if (callbacks_.WarningCallback != nullptr) callbacks_.WarningCallback(kind, text);
}

void MyZENTOHandler::OnStatus(uint32_t status, uint32_t changed) {
  if (callbacks_.StatusCallback != nullptr) callbacks_.StatusCallback(status, changed);
}

void MyZENTOHandler::OnProgress(int32_t frame, float quality1, float quality2, int32_t final) {
  if (callbacks_.ProgressCallback != nullptr) {
    callbacks_.ProgressCallback(frame, quality1, quality2, final);
  }
}

void MyZENTOHandler::OnPlayback(float seconds, const char *file) {
  if (callbacks_.PlaybackCallback != nullptr) callbacks_.PlaybackCallback(seconds, file);
}

void MyZENTOHandler::OnVolume(int32_t event, float volume) {
  if (callbacks_.VolumeCallback != nullptr) callbacks_.VolumeCallback(event, volume);
}

// The samples are handed on without a copy, so the client works directly on the caller's buffer.
void MyZENTOHandler::OnSoundData(int16_t *samples, int32_t count, int32_t last) {
  if (callbacks_.SoundDataCallback != nullptr) callbacks_.SoundDataCallback(samples, count, last);
}

}  // namespace zento
