// Slot tables of the SDK interfaces: slot index -> operation name.
// Overloaded operations carry "/<argument count>".
#pragma once

#include <vector>

struct SlotTable {
  const char* interfaceName;
  std::vector<const char*> slots;
};

inline const std::vector<SlotTable>& slotTables() {
  static const std::vector<SlotTable> tables = {
      {"TRVFilter", {"addRef", "release", "getName", "setProperty", "getProperty", "append", "process", "endOfStream"}},
      {"TRVMisc", {"addRef", "release", "getName", "getProperty", "setProperty"}},
      {"TRVReader", {"addRef", "release", "getName", "getProperty", "setProperty", "open", "seek", "read"}},
      {"TRVRDD6Info", {"addRef", "release", "getName", "getProperty", "setProperty", "isValid", "saveXml"}},
      {"TRVLibInfo", {"addRef", "release", "getName", "getCount", "getKind", "getSubType"}},
      {"TRVFileInfo", {"addRef", "release", "getName", "open", "getWidth", "getHeight", "getAspectRatioNumerator", "getAspectRatioDenominator", "getPixelAspectRatio", "getAfd", "getRateNumerator", "getRateDenominator", "getColorSpace", "getCodec", "getQuality", "getFourCC", "getCaptions", "getDuration", "getEssenceDuration", "getStartOffset", "getWrapper", "getBitrate", "getTimecode", "getTimebase", "getDropFlag", "isInterlaced", "getFieldDominance", "getStreamId", "getStreamValue", "getStreamName", "getColorPrimaries", "getTransferCharacteristics", "getMatrixCoefficients", "getGamma", "getLeftPadding", "getRightPadding", "getTopPadding", "getBottomPadding", "getColorRange", "getVideoTrackFlag", "getAudioChannels", "getAudioTracks", "getTrackName", "getAudioCodec", "getTrackCodec", "getAudioBitsPerSample", "getAudioSampleRate", "getEndianness", "getAudioType", "getChannelType", "getTapeId", "getChannelsInTrack", "getTcTimebase", "getVendor", "getProperty", "setProperty", "getDPPInfo"}},
      {"TRVSample", {"addRef", "release", "getName", "getType", "setType", "getVideo", "getAudio", "getData", "getExtra", "getValue", "getRateDenominator", "getFrameNumber", "getTimecode"}},
      {"TRVDataSample", {"addRef", "release", "getName", "clone", "getBuffer", "getSize", "getStride", "getBufferCount", "setSizes", "getPeakLevel", "getRmsLevel", "setLevels", "setMetadata", "getMetadata", "getMetadataSize"}},
      {"TRVLogger", {"addRef", "release", "getName", "log", "setLevel"}},
      {"TRVLibLoader", {"addRef", "release", "getName", "createFileInfo", "createReader/3", "createReader/2", "createWriter/2", "createDecoder", "createEncoder", "createFilter", "createWriter/3", "createRestriper", "createEditor", "createCodedEditor", "createMisc", "reserved15", "reserved16"}},
      {"TRVDPPInfo", {"addRef", "release", "getName", "getShimName", "getShimVersionMajor", "getShimVersionMinor", "getSeriesTitle", "getProgrammeTitle", "getEpisodeTitleNumber", "getAudioTrackLayout", "getPrimaryAudioLanguage", "getClosedCaptionsPresent", "getClosedCaptionsType", "getClosedCaptionsLanguage", "getProductionNumber", "getSynopsis", "getOriginator", "getCopyrightYear", "getOtherIdentifier", "getOtherIdentifierType", "getGenre", "getDistributor", "getPictureRatio", "get3D", "get3DType", "getProductPlacement", "getFPAPass", "getFPAManufacturer", "getFPAVersion", "getVideoComments", "getSecondaryAudioLanguage", "getTertiaryAudioLanguage", "getAudioLoudnessStandard", "getAudioComments", "getLineUpStart", "getIdentClockStart", "getTotalNumberOfParts", "getTotalProgrammeDuration", "getAudioDescriptionPresent", "getAudioDescriptionType", "getOpenCaptionsPresent", "getOpenCaptionsType", "getOpenCaptionsLanguage", "getSigningPresent", "getSignLanguage", "getCompletionYear", "getCompletionMonth", "getCompletionDay", "getCompletionHour", "getCompletionMinute", "getCompletionSecond", "getCompletionQmsec", "getTextlessElementsExistPresent", "getTextlessElementsExist", "getProgrammeHasText", "getProgrammeTextLanguage", "getContactEmail", "getContactTelephoneNumber", "getSegmentCount", "getPartTotal", "getSegmentPartNumber", "getSegmentStart", "getSegmentDuration", "getAFD"}},
      {"TRVDPPInfoEditor", {"addRef", "release", "getName", "setShimName", "setShimVersionMajor", "setShimVersionMinor", "setSeriesTitle", "setProgrammeTitle", "setEpisodeTitleNumber", "setAudioTrackLayout", "setPrimaryAudioLanguage", "setClosedCaptionsPresent", "setClosedCaptionsType", "setClosedCaptionsLanguage", "setProductionNumber", "setSynopsis", "setOriginator", "setCopyrightYear", "setOtherIdentifier", "setOtherIdentifierType", "setTotalNumberOfParts", "setTotalProgrammeDuration", "setGenre", "setDistributor", "setPictureRatio", "set3D", "set3DType", "setProductPlacement", "setFPAPass", "setFPAManufacturer", "setFPAVersion", "setVideoComments", "setSecondaryAudioLanguage", "setTertiaryAudioLanguage", "setAudioLoudnessStandard", "setAudioComments", "setLineUpStart", "setIdentClockStart", "setAudioDescriptionPresent", "setAudioDescriptionType", "setOpenCaptionsPresent", "setOpenCaptionsType", "setOpenCaptionsLanguage", "setSigningPresent", "setSignLanguage", "setCompletionYear", "setCompletionMonth", "setCompletionDay", "setCompletionHour", "setCompletionMinute", "setCompletionSecond", "setCompletionQmsec", "setTextlessElementsExistPresent", "setTextlessElementsExist", "setProgrammeHasText", "setProgrammeTextLanguage", "setContactEmail", "setContactTelephoneNumber", "setSegmentPartNumber", "setSegmentStart", "setSegmentDuration", "setAFD", "setPartTotal", "commit"}},
      {"TRVCCBlock", {"addRef", "release", "getName", "getMode", "getWindow", "getStyle", "getColumn", "getRow", "getStartFrame", "getDuration", "getAnchor", "getRowCount", "getMaxRowLength", "getRowLength", "getRowText", "getRowAttributes1", "getRowAttributes2", "getRowAttributes3", "getRowAttributes4"}},
      {"TRVStream", {"addRef", "release", "getName", "play", "stop", "sendState", "setProperty"}},
      {"TRVPlayer", {"addRef", "release", "getName", "play", "stop", "sendState", "setProperty", "seek", "pause", "setDirection", "setInPoint", "setOutPoint", "showFrame", "resendLastFrame"}},
      {"TRVThreadPool", {"acquire", "giveBack", "hardwareConcurrency"}},
      {"TRVThread", {"run", "id"}},
      {"TRVNDIFinder", {"addIp", "removeIp", "setIps"}},
      {"TRVCore", {"createFileInfo", "createPlayer", "createCaptionsRenderer", "insert", "getInserter", "getWavInserter", "getTapeCreator", "getRewraper", "getTrimmer", "getConcatenateInserter", "createTranscoder", "createRestriper", "getDPPEditor", "createExtractor", "createThumbGenerator", "createInsertPlayer", "createInsertPreviewRenderer", "getCCEditor", "createMetadataEditor", "getLogger", "createStreamer", "getReaderObject", "createMisc", "createReader"}},
      {"TRVTranscoder", {"addRef", "release", "getName", "start", "stop", "setAfd", "setPixelAspectRatio", "setAspectRatio", "setGopLength", "setCodec", "setLongGopH264", "setColorDescription", "setMasteringDisplay", "setContentLightLevel", "setAudioTrack", "setAudioLanguage", "setAudioTrackName", "setAudioRoute", "setTimecode", "setFrameRate", "setOutputSize", "setTapeName", "setDataTrack", "setRdd6Info", "setLutPath", "addBurnInText", "addBurnInItem", "addBurnInImage", "setCacheLimit"}},
      {"TRVRewrapper", {"addRef", "release", "getName", "setFrameCount", "start", "stop", "setAudioTrack", "setAudioRoute", "setTimecode", "addWavFile", "setRdd6Info", "setOp1aTrackOption"}},
      {"TRVTrimmer", {"addRef", "release", "getName", "start", "stop", "setAudioTrack", "setAudioRoute", "setTimecode", "addSegment", "setProperty", "addWavFile", "setRdd6Info", "setOp1aTrackOption"}},
      {"TRVRestriper", {"addRef", "release", "getName", "start", "addRestripeFile", "stop"}},
      {"TRVTapeCreator", {"addRef", "release", "getName", "start", "stop", "setCodec", "setPixelFormat", "setPixelAspectRatio", "setAudioTrack", "setTimecode", "setFrameRate", "setGeometry", "setTapeName", "setDataTrack"}},
      {"TRVThumbGenerator", {"addRef", "release", "getName", "generate"}},
      {"TRVInserter", {"addRef", "release", "getName", "start", "stop", "setSourceStart", "setTargetPosition", "setLastOffset", "setInsertParameter", "setAudioRoute"}},
      {"TRVConcatenateInserter", {"addRef", "release", "getName", "start", "stop", "setAudioTrack", "setAudioRoute", "setStartTimecode", "setBaseStart", "setBaseEnd", "addWavFile", "setRdd6Info"}},
      {"TRVExtractor", {"addRef", "release", "getName", "start", "stop", "setStartFrame", "setFrameCount", "setBext", "setReadMask"}},
      {"TRVMetadataEditor", {"addRef", "release", "getName", "setAudioLabels", "setTrackName", "setColorDescription", "setFieldLayout", "setFrameRate", "setPixelAspectRatio", "setGamma", "setScreenPadding", "setApertureDimensions", "setTrackOrder", "setContentAdvisory", "setStartTimecode", "setCropRange", "setRestripeEntry", "setTapeName", "setAfd", "setAspectRatio", "setColorRange", "setMasteringDisplay", "setContentLightLevel", "setAudioLanguage", "setRdd6Info", "setTimecodeTrack", "setMetadataItem", "setMetadataKey", "setCaptionLine", "start", "applyNow", "stop"}},
      {"TRVCaptionsRenderer", {"addRef", "release", "getName", "getFrameXml", "getVChipSegmentCount", "getVChipSegmentStart", "getVChipSegmentEnd", "getVChipSegmentSystem", "getVChipSegmentRating", "getVChipSegmentFlags", "getXDSContainer", "getRDD6Info", "getCaptionLine"}},
      {"TRVXDSConsumer", {"startFrame", "packet", "pairSeen", "endOfFrame"}},
      {"TRVVChipConsumer", {"startFrame", "rating", "endOfFrame"}},
      {"TRVCCTextConsumer", {"text"}},
      {"TRVCCBlockConsumer", {"onBlock"}},
      {"TRVCaptionBlockSource", {"addRef", "release", "getName", "reserved3", "getBlockCount", "getBlock"}},
      {"TRVXDSContainer", {"addRef", "release", "getName", "getPacketCount", "getPacketClass", "getPacketType", "getPacketSize", "getPacketData", "getPacketStart", "getPacketEnd", "getXdsFrameCount", "getXdsFrame", "getPacketCountOf", "getPacketIndexOf"}},
      {"TRVBufferAllocator", {"addRef", "release", "getName", "allocate"}},
      {"TRVCCEditor", {"addRef", "release", "getName", "getFrameXml", "getVChipSegmentCount", "getVChipSegmentStart", "getVChipSegmentEnd", "getVChipSegmentSystem", "getVChipSegmentRating", "getVChipSegmentFlags", "getXDSContainer", "getRDD6Info", "getCaptionLine", "stop", "getMediaPath", "getBlockCount", "getBlock", "findBlockNear", "findText", "addBlock", "setHorizontal", "setVertical", "setAnchor", "setJustify", "setMode", "setDuration", "setText", "setUnderline", "setItalic", "setForeground", "setBackground", "moveBlocks", "deleteBlocks", "clearChannel", "open", "writeCaptions", "openSecondSource", "secondSourceHasChannel", "getSecondSourceStartFrame", "reopenSecondSource", "selectForExport", "exportCaptions", "copyChannel", "getErrorReport", "revert", "encodeAll"}},
  };
  return tables;
}
