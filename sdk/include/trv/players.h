// Players and the live streamer: TRVStream and TRVPlayer.
#pragma once

#include "trv/base.h"

class TRVStream : public TRVBase {
 public:
  virtual TRVStatus play(int32_t speed) = 0;  // slot 3
  virtual TRVStatus stop() = 0;               // slot 4
  virtual TRVStatus sendState(int32_t channelPair, int32_t muteLeft, int32_t muteRight,
                              double volume) = 0;        // slot 5
  virtual TRVStatus setProperty(TRVProperty* record) = 0;  // slot 6

 protected:
  ~TRVStream() = default;
};

class TRVPlayer : public TRVStream {
 public:
  virtual TRVStatus seek(int32_t frame) = 0;            // slot 7
  virtual TRVStatus pause() = 0;                        // slot 8
  virtual TRVStatus setDirection(int32_t direction) = 0;  // slot 9
  virtual TRVStatus setInPoint(int32_t frame) = 0;      // slot 10
  virtual TRVStatus setOutPoint(int32_t frame) = 0;     // slot 11
  virtual TRVStatus showFrame(int32_t frame) = 0;       // slot 12
  virtual TRVStatus resendLastFrame() = 0;              // slot 13

 protected:
  ~TRVPlayer() = default;
};
