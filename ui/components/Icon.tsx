import SvgIcon from '@mui/material/SvgIcon';
import { iconSize, type IconSizeKey } from '../theme';
import { filledIcons, iconPaths, type IconName } from './icons';

export interface IconProps {
  readonly name: IconName | string;
  readonly size?: IconSizeKey;
}

// Decorative: the control around it carries the name. Icons carry no direction, so a right-to-
// left page draws them unmirrored. An unknown name leaves an empty box of the same size.
export function Icon({ name, size = 'md' }: IconProps) {
  const px = iconSize[size];
  const path = (iconPaths as Record<string, string | undefined>)[name];
  const filled = filledIcons.has(name);
  return (
    <SvgIcon
      viewBox="0 0 24 24"
      aria-hidden="true"
      data-icon={name}
      sx={{
        width: px,
        height: px,
        fontSize: px,
        flexShrink: 0,
        fill: filled ? 'currentColor' : 'none',
        stroke: filled ? 'none' : 'currentColor',
        strokeWidth: filled ? 0 : 2,
        strokeLinecap: 'round',
        strokeLinejoin: 'round',
      }}
    >
      {path ? <path d={path} /> : null}
    </SvgIcon>
  );
}
