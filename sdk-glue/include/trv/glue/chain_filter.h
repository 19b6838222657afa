// The plumbing every filter of a processing chain shares: it holds the next
// filter with a counted reference, passes property records and the end of
// the stream down the chain and lets no exception leave the library.
#pragma once

#include <trv/filter.h>
#include <trv/glue/ref_counted.h>

namespace trv {

// How a filter answers where filters differ.
struct ChainAnswers {
  TRVStatus missingRecord = kStatusWrongPointer;  // setProperty(nullptr)
  bool setPropertyAnswersNext = false;  // else kStatusOk whatever the next filter answers
  bool appendAnswersNext = false;       // likewise for append further down the chain
  bool endOfStreamAnswersNext = true;   // likewise for the end of the stream
  TRVStatus caught = kStatusOk;         // end of stream when an exception is caught
};

class ChainFilter : public RefCounted<TRVFilter> {
 public:
  // Takes the record (takeProperty), then passes it to the next filter.
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus getProperty(TRVProperty* record) override;
  // Keeps the first filter appended; later ones go further down the chain.
  TRVStatus append(TRVFilter* next) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

 protected:
  explicit ChainFilter(const ChainAnswers& answers) : answers_(answers) {}
  ~ChainFilter() override;

  // What the filter itself takes from a record; an exception leaves the
  // record to the next filter all the same.
  virtual void takeProperty(const TRVProperty& record);
  // The end of the stream to the next filter (kStatusOk without one).
  TRVStatus passEndOfStream(int32_t flag, int32_t status);
  // The same after the filter's own end: its failure (a write that did not
  // reach the file) takes the place of a status that would count as
  // success, so that the job does not end as one. kStatusOk: status as it is.
  TRVStatus passEndOfStreamAfter(int32_t flag, int32_t status, TRVStatus ownFailure);
  // The sample to the next filter (kStatusOk without one); caught when it
  // throws. Inline: filters pass most frames on through it.
  TRVStatus passSample(TRVSample* sample, TRVStatus caught) {
    try {
      return next_ != nullptr ? next_->process(sample) : kStatusOk;
    } catch (...) {
      return caught;
    }
  }

  TRVFilter* next() const { return next_; }

 private:
  ChainAnswers answers_;
  TRVFilter* next_ = nullptr;
};

}  // namespace trv
