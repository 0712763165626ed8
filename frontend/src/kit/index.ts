// The job runner and the helpers shared by the transfer dialogs, loaded with them as one chunk.
export * from './amounts';
export * from './connectionLabel';
export * from './formPieces';
export * from './jobRunner';
export * from './JobProgressView';
export * from './paths';
