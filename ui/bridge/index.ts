export {
  dragOwnWindow,
  fireCommand,
  invokeCommand,
  isOwnWindowVisible,
  listenAppearance,
  listenFirstRunLevels,
  listenProcessing,
  listenSignInNotice,
  listenSnapshot,
  listenWindowVisibility,
  type Disposer,
} from './bridge';
export { styleCaches } from './caches';
export { AppearanceContext, DEFAULT_APPEARANCE, useAppearance, useFitToContent, useSnapshot, useSystemDark } from './hooks';
export { PageFrame, PageRoot, type PageFrameProps } from './PageFrame';
export { startPage } from './start';
export * from './types';
export { viewsByLabel, type View } from './views';
