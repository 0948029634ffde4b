export { ActionRow, type ActionRowProps } from './ActionRow';
export { formatElapsed, updateCheckAllowed, updateChecking } from './clock';
export { Icon, type IconProps } from './Icon';
export { filledIcons, iconPaths, type IconName } from './icons';
export { InlineConfirm, type InlineConfirmProps } from './InlineConfirm';
export { RecordingDot, RecordingMark } from './RecordingMark';
export { ToneChip } from './ToneChip';
export { visuallyHidden } from './visuallyHidden';
export { WindowFrame, type WindowFrameProps } from './WindowFrame';
